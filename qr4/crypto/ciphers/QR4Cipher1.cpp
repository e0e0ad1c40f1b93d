// Blowfish, Twofish, Square and Rijndael over the shared single-block cores.

#include "qr4/crypto/ciphers/QR4Cipher1.h"

#include <string>

#include "common/crypto/Blowfish.h"
#include "common/crypto/Rijndael.h"
#include "common/crypto/Square.h"
#include "common/crypto/Twofish.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "qr4/crypto/ciphers/QR4CipherFactory.h"

namespace qr4 {

namespace {

// What SelfTest expects of each class: the test buffer enciphered in cmCTS under the
// class name as key (frozen from this implementation).
constexpr uint8_t BlowfishAnswer[32] = {
    0xD3, 0x5B, 0xD3, 0xEE, 0x1B, 0xFD, 0x69, 0xEC, 0xC6, 0x88, 0x09, 0xB3, 0x0D, 0x1E, 0x5A, 0xA2,
    0x85, 0x60, 0x17, 0x34, 0xD0, 0x2A, 0xDC, 0xFF, 0x2A, 0x3D, 0x07, 0x90, 0xD1, 0x7E, 0x81, 0x43};
constexpr uint8_t TwofishAnswer[32] = {
    0x4C, 0xFF, 0xD1, 0xC2, 0xE1, 0x8B, 0x2F, 0xA9, 0x9F, 0xF4, 0xD5, 0x18, 0x8F, 0xF6, 0xE7, 0xD9,
    0x0E, 0xA5, 0x08, 0x39, 0xDC, 0xC4, 0xA9, 0x71, 0x6C, 0x89, 0x26, 0xD8, 0x79, 0x89, 0xF7, 0x08};
constexpr uint8_t SquareAnswer[32] = {
    0xAC, 0x19, 0x5F, 0x43, 0x06, 0x87, 0x23, 0x70, 0xAD, 0x8B, 0x34, 0x2B, 0x73, 0x7C, 0xFF, 0xFD,
    0x08, 0x02, 0x58, 0xEE, 0x50, 0xB1, 0x62, 0x16, 0x9B, 0x64, 0x10, 0x10, 0xA6, 0xAF, 0xB7, 0x92};
constexpr uint8_t RijndaelAnswer[32] = {
    0x2C, 0x07, 0xF3, 0x23, 0x5E, 0x57, 0x36, 0x87, 0x95, 0x00, 0x9A, 0x6A, 0x41, 0x64, 0x21, 0xFF,
    0x88, 0xE9, 0xEB, 0x20, 0xAC, 0x6A, 0xC4, 0x0A, 0xD5, 0x65, 0x07, 0x58, 0x44, 0xE4, 0x5E, 0x80};

// Block pointers take this overload and are passed on unchanged, even when null. A const key
// pointer selects the overload below, which replaces nil.
uint8_t* Bytes(void* p) {
    return static_cast<uint8_t*>(p);
}

// Key bytes; a nil key (only ever given with size 0) reads as no bytes.
const uint8_t* Bytes(const void* p) {
    // Static, because the returned pointer is used after this call ends. The byte only gives the
    // key setup an address to receive; the size passed beside it stays 0.
    static constexpr uint8_t none[1] = {0};
    return p ? static_cast<const uint8_t*>(p) : none;
}

}  // namespace

// ---- Blowfish ----------------------------------------------------------------------

const TCipherClass& TCipher_Blowfish::ClassRef() {
    // Built on the first call and shared from then on. Storing the address of New does not call
    // it, which matters because New itself asks for ClassRef() and would re-enter this
    // initialisation.
    static const TCipherClass cls{"TCipher_Blowfish", 8, 56, 4168, BlowfishAnswer,
                                  &CipherFactory::New<TCipher_Blowfish>};
    return cls;
}

void TCipher_Blowfish::Init(const void* Key, int32_t Size, const void* IVector) {
    // From here on Size is what StartKeySetup returned, not what the caller passed; the check and
    // the key setup below both rely on that.
    Size = StartKeySetup(Size);
    // Blowfish repeats the key bytes over its subkeys, so it needs at least one. The throw comes
    // before SetupKey and FinishKeySetup, so no schedule is built from an empty key. The other
    // ciphers here have no such check.
    if (Size == 0) {
        std::u16string pattern = platform::AnsiToWide(CryMessageText(64153));
        // The limits given to the message are 1 and KeySize(). Format may return nothing, in which
        // case the raw pattern becomes the message, so the exception is raised either way.
        std::optional<std::u16string> text =
            platform::Format(pattern, {ClassName(), 1, static_cast<int>(KeySize())});
        throw ECipherException(CipherErrorKeySize, text ? *text : pattern);
    }
    common::Blowfish::SetupKey(Bytes(Key), static_cast<size_t>(Size), User());
    FinishKeySetup(IVector);
}

// Works in place: source and destination are the same 8 bytes. User() must already hold the
// schedule that Init wrote there.
void TCipher_Blowfish::EncipherBlock(void* Data) {
    common::Blowfish::EncodeBlock(User(), Bytes(Data), Bytes(Data));
}

void TCipher_Blowfish::DecipherBlock(void* Data) {
    common::Blowfish::DecodeBlock(User(), Bytes(Data), Bytes(Data));
}

// ---- Twofish -----------------------------------------------------------------------

const TCipherClass& TCipher_Twofish::ClassRef() {
    static const TCipherClass cls{"TCipher_Twofish", 16, 32, 4256, TwofishAnswer,
                                  &CipherFactory::New<TCipher_Twofish>};
    return cls;
}

void TCipher_Twofish::Init(const void* Key, int32_t Size, const void* IVector) {
    Size = StartKeySetup(Size);
    // The Legacy setting is part of the data format. Both directions read the same schedule, so a
    // round trip alone would not reveal a changed setting; comparison with TwofishAnswer or with
    // existing enciphered data would.
    common::Twofish::SetupKey(Bytes(Key), static_cast<size_t>(Size), User(),
                              common::TwofishOddSubkeys::Legacy);
    FinishKeySetup(IVector);
}

void TCipher_Twofish::EncipherBlock(void* Data) {
    common::Twofish::EncodeBlock(User(), Bytes(Data), Bytes(Data));
}

void TCipher_Twofish::DecipherBlock(void* Data) {
    common::Twofish::DecodeBlock(User(), Bytes(Data), Bytes(Data));
}

// ---- Square ------------------------------------------------------------------------

const TCipherClass& TCipher_Square::ClassRef() {
    // Block and key limit are both 16 bytes here, whereas Twofish and Rijndael accept keys of up
    // to 32.
    static const TCipherClass cls{"TCipher_Square", 16, 16, 288, SquareAnswer,
                                  &CipherFactory::New<TCipher_Square>};
    return cls;
}

void TCipher_Square::Init(const void* Key, int32_t Size, const void* IVector) {
    Size = StartKeySetup(Size);
    common::Square::SetupKey(Bytes(Key), static_cast<size_t>(Size), User());
    FinishKeySetup(IVector);
}

void TCipher_Square::EncipherBlock(void* Data) {
    common::Square::EncodeBlock(User(), Bytes(Data), Bytes(Data));
}

void TCipher_Square::DecipherBlock(void* Data) {
    common::Square::DecodeBlock(User(), Bytes(Data), Bytes(Data));
}

// ---- Rijndael ----------------------------------------------------------------------

const TCipherClass& TCipher_Rijndael::ClassRef() {
    static const TCipherClass cls{"TCipher_Rijndael", 16, 32, 480, RijndaelAnswer,
                                  &CipherFactory::New<TCipher_Rijndael>};
    return cls;
}

void TCipher_Rijndael::Init(const void* Key, int32_t Size, const void* IVector) {
    Size = StartKeySetup(Size);
    // The round count follows from the key length, for example 10 for 16 bytes and 14 for 32.
    // Every block method below passes it on with the schedule, so the two must always come from
    // the same Init.
    FRounds = common::Rijndael::SetupKey(Bytes(Key), static_cast<size_t>(Size), User(),
                                         common::RijndaelKeyExpansion::Legacy32Byte);
    FinishKeySetup(IVector);
}

void TCipher_Rijndael::EncipherBlock(void* Data) {
    common::Rijndael::EncodeBlock(User(), FRounds, Bytes(Data), Bytes(Data));
}

void TCipher_Rijndael::DecipherBlock(void* Data) {
    common::Rijndael::DecodeBlock(User(), FRounds, Bytes(Data), Bytes(Data));
}

void TCipher_Rijndael::EncipherBlocks(uint8_t* Data, int32_t Count) {
    // Count is signed but the core takes a size_t, so without the test a Count of -1 would turn
    // into a huge block count. The same guard stands in the three methods that follow.
    if (Count > 0) common::Rijndael::EncodeBlocks(User(), FRounds, Data, Data, static_cast<size_t>(Count));
}

void TCipher_Rijndael::DecipherBlocks(uint8_t* Data, int32_t Count) {
    if (Count > 0) common::Rijndael::DecodeBlocks(User(), FRounds, Data, Data, static_cast<size_t>(Count));
}

namespace {

// True folds each cipher block into the register by xor, as cmCTS does; false replaces the
// register with the cipher block. The flag must mean the same as in the TCipher loops that these
// overrides replace.
common::RijndaelFeedback FeedbackRule(bool XorFeedback) {
    return XorFeedback ? common::RijndaelFeedback::XorCipherBlock : common::RijndaelFeedback::CipherBlock;
}

}  // namespace

// The register itself is handed over, not a copy, because the chain has to continue from it in the
// next call and in the final part of a buffer.
void TCipher_Rijndael::EncipherChain(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool XorFeedback) {
    if (Count > 0)
        common::Rijndael::EncodeChain(User(), FRounds, FeedbackRegister(), Source, Dest, static_cast<size_t>(Count),
                                      FeedbackRule(XorFeedback));
}

// Deciphers in place, so Data serves as both source and destination. The feedback rule must match
// the one used for enciphering, or the blocks after the first come out wrong.
void TCipher_Rijndael::DecipherChain(uint8_t* Data, int32_t Count, bool XorFeedback) {
    if (Count > 0)
        common::Rijndael::DecodeChain(User(), FRounds, FeedbackRegister(), Data, Data, static_cast<size_t>(Count),
                                      FeedbackRule(XorFeedback));
}

}  // namespace qr4
