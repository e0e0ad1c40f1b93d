#pragma once
// The ten block ciphers of the cipher library. Blowfish, Square and DES follow their
// published standards, Rijndael FIPS-197 except for the expansion of 32-byte keys,
// Twofish the published algorithm except for its odd subkeys; the double and triple
// DES classes with 16- and 24-byte blocks exchange 32-bit words between their steps.
// Format-4 files enciphered with any of these depend on every detail here.

#include <cstdint>

#include "qr4/crypto/ciphers/QR4Cipher.h"

namespace qr4 {

class TCipher_Blowfish : public TCipher {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    // A key of 0 bytes raises ECipherException (code 1) and leaves the cipher unkeyed.
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_Blowfish(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher(Class, AProtection) {}
    friend struct CipherFactory;
};

class TCipher_Twofish : public TCipher {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_Twofish(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher(Class, AProtection) {}
    friend struct CipherFactory;
};

class TCipher_Square : public TCipher {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_Square(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher(Class, AProtection) {}
    friend struct CipherFactory;
};

class TCipher_Rijndael : public TCipher {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;
    // Several blocks in flight where no chain runs between them.
    void EncipherBlocks(uint8_t* Data, int32_t Count) override;
    void DecipherBlocks(uint8_t* Data, int32_t Count) override;
    void EncipherChain(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool XorFeedback) override;
    void DecipherChain(uint8_t* Data, int32_t Count, bool XorFeedback) override;
    // 10, 12 or 14 after keying.
    int32_t Rounds() const { return FRounds; }

protected:
    explicit TCipher_Rijndael(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher(Class, AProtection) {}
    friend struct CipherFactory;

private:
    int32_t FRounds = 0;
};

// DES. The key schedule area holds DES schedules of 128 bytes each: first those the
// enciphering runs through, then those the deciphering runs through.
class TCipher_1DES : public TCipher {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_1DES(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher(Class, AProtection) {}
    friend struct CipherFactory;

    // Zero-pads the clamped key to KeyBytes and splits it into 8-byte DES keys.
    void SetupDESKeys(const void* Key, int32_t Size, const void* IVector, int32_t KeyBytes);
    // Schedule i of the key schedule area.
    const uint8_t* Schedule(int32_t i) { return User() + 128 * i; }
    // One DES pass over each 8-byte part of a block of Parts parts.
    void Pass(uint8_t* data, int32_t parts, int32_t schedule);
    // The three passes of triple DES over a wide block, with the word exchange
    // between them; order names the schedule of each pass.
    void WidePasses(uint8_t* data, int32_t parts, const int32_t (&order)[3]);
};

// Two-key triple DES: E(K1), D(K2), E(K1).
class TCipher_2DES : public TCipher_1DES {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_2DES(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher_1DES(Class, AProtection) {}
    friend struct CipherFactory;
};

// Three-key triple DES: E(K1), D(K2), E(K3).
class TCipher_3DES : public TCipher_1DES {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void Init(const void* Key, int32_t Size, const void* IVector) override;
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_3DES(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher_1DES(Class, AProtection) {}
    friend struct CipherFactory;
};

// Two-key triple DES over two DES blocks (16-byte block).
class TCipher_2DDES : public TCipher_2DES {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_2DDES(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher_2DES(Class, AProtection) {}
    friend struct CipherFactory;
};

// Three-key triple DES over two DES blocks (16-byte block).
class TCipher_3DDES : public TCipher_3DES {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_3DDES(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher_3DES(Class, AProtection) {}
    friend struct CipherFactory;
};

// Three-key triple DES over three DES blocks (24-byte block).
class TCipher_3TDES : public TCipher_3DES {
public:
    static const TCipherClass& ClassRef();
    const TCipherClass& CipherClass() const override { return ClassRef(); }
    void EncipherBlock(void* Data) override;
    void DecipherBlock(void* Data) override;

protected:
    explicit TCipher_3TDES(const TCipherClass& Class, TProtection* AProtection = nullptr)
        : TCipher_3DES(Class, AProtection) {}
    friend struct CipherFactory;
};

}  // namespace qr4
