// DES and its double and triple compositions over the single-block DES core.

#include <cstring>

#include "common/crypto/DES.h"
#include "qr4/crypto/ciphers/QR4Cipher1.h"
#include "qr4/crypto/ciphers/QR4CipherFactory.h"

namespace qr4 {

namespace {

// Builds single DES, two-key and three-key triple DES and their wide-block forms from one 8-byte
// DES transform. Each Init leads to SetupDESKeys, which fills the key schedule area with one slot
// per key and direction; the order tables then name the slots that each direction runs through.
// Classes with 8-byte blocks call Pass directly, while the wide ones go through WidePasses, which
// also exchanges words between passes. Slot numbers therefore tie the key setup to the tables, and
// neither can change alone. The wide classes inherit Init, and with it the slot layout, from their
// narrow base.
constexpr int32_t ScheduleBytes = static_cast<int32_t>(common::DES::ScheduleSize);

constexpr uint8_t DES1Answer[32] = {
    0xE2, 0x1B, 0xBC, 0xED, 0x73, 0x65, 0xF8, 0x14, 0x67, 0x12, 0x5A, 0x81, 0x4B, 0x4B, 0x70, 0x6C,
    0x85, 0x61, 0x36, 0xD9, 0x1E, 0xD0, 0x16, 0x05, 0xB6, 0xF0, 0xC2, 0x43, 0x38, 0x5D, 0x44, 0x44};
constexpr uint8_t DES2Answer[32] = {
    0x18, 0x89, 0x05, 0x46, 0x81, 0x99, 0xCA, 0x3B, 0x36, 0xC5, 0x3E, 0xEA, 0x0C, 0xBC, 0x1B, 0xF7,
    0x32, 0x48, 0x91, 0x69, 0xFB, 0xFD, 0x69, 0x1B, 0xFD, 0xDA, 0xB9, 0x4B, 0x4A, 0x16, 0xE2, 0x4E};
constexpr uint8_t DES3Answer[32] = {
    0xDA, 0x8E, 0x25, 0xB8, 0x84, 0x1B, 0x1A, 0x5B, 0x21, 0x8A, 0xB7, 0x86, 0xFD, 0x6B, 0x18, 0x5F,
    0x6E, 0xD4, 0x38, 0x1E, 0xA5, 0x6B, 0xD6, 0x88, 0x31, 0x43, 0x9A, 0x90, 0x07, 0x0B, 0x92, 0x83};
constexpr uint8_t DDES2Answer[32] = {
    0x79, 0x5C, 0x38, 0xD3, 0x70, 0x17, 0xD2, 0x56, 0xF8, 0x18, 0xF2, 0x1D, 0x78, 0xF2, 0xA5, 0x82,
    0xAA, 0x00, 0x89, 0x18, 0x9C, 0x9F, 0xC5, 0x23, 0x5F, 0x72, 0x8C, 0xDD, 0x05, 0x35, 0x17, 0x63};
constexpr uint8_t DDES3Answer[32] = {
    0x57, 0x13, 0xA4, 0x19, 0x78, 0xFA, 0x6B, 0x2B, 0x26, 0x6F, 0xC4, 0x35, 0x5E, 0xB1, 0xE0, 0x7F,
    0x58, 0xCE, 0xF3, 0xE9, 0x75, 0x2C, 0xF4, 0x44, 0x42, 0x12, 0x8C, 0x1E, 0x3E, 0x57, 0xF3, 0x3B};
// 32 bytes are one 24-byte block and 8 bytes over, so this answer covers the handling of a final
// part as well as the chain.
constexpr uint8_t TDES3Answer[32] = {
    0x2E, 0xEE, 0xE3, 0x9D, 0x6A, 0x51, 0x60, 0x57, 0xB9, 0x9E, 0x4E, 0xB7, 0x3C, 0xE5, 0x73, 0xE7,
    0x1E, 0x70, 0x70, 0x74, 0xA9, 0x28, 0xAA, 0xD7, 0x72, 0x45, 0x38, 0x1C, 0x48, 0xCE, 0xFB, 0x19};

// Swaps bytes 4..7 with bytes 8..11 of a wide block.
void Exchange(uint8_t* data) {
    // Bytes 4..7 are saved first because the next copy overwrites them. The swap undoes itself, so
    // enciphering and deciphering can share it.
    uint8_t tmp[4];
    std::memcpy(tmp, data + 4, 4);
    std::memcpy(data + 4, data + 8, 4);
    std::memcpy(data + 8, tmp, 4);
}

// The schedules each class runs through: three passes (one for single DES), first
// for enciphering, then for deciphering.
struct PassOrder {
    // Slot numbers in the order in which the passes run.
    int32_t Encipher[3];
    // Must undo Encipher: the keys in reverse order, each with the opposite direction. E1 D2 E3 is
    // thus undone by D3 E2 D1.
    int32_t Decipher[3];
};
// Single DES: E1 at 0, D1 at 1.
// Two keys: E1 at 0, D2 at 1 (enciphering E1 D2 E1); D1 at 2, E2 at 3 (D1 E2 D1).
// Three keys: E1, D2, E3 at 0..2; D3, E2, D1 at 3..5.
constexpr PassOrder TwoKeyOrder{{0, 1, 0}, {2, 3, 2}};
constexpr PassOrder ThreeKeyOrder{{0, 1, 2}, {3, 4, 5}};

}  // namespace

// KeyBytes selects the slot layout: 8, 16, and otherwise three keys. Each Init passes the key
// limit named in its ClassRef, so the clamped Size fits both the layout and the 24-byte buffer.
void TCipher_1DES::SetupDESKeys(const void* Key, int32_t Size, const void* IVector, int32_t KeyBytes) {
    Size = StartKeySetup(Size);
    // The zeros are the padding. A 10-byte key for two-key DES gives k1 bytes 0..7, and k2 bytes 8
    // and 9 followed by six zeros.
    uint8_t key[24] = {0};
    // Skips the copy for an empty key, whose pointer may be nil; memcpy must not be given a null
    // pointer.
    if (Size > 0) std::memcpy(key, Key, static_cast<size_t>(Size));
    const uint8_t* k1 = key;
    const uint8_t* k2 = key + 8;
    const uint8_t* k3 = key + 16;
    uint8_t* user = User();
    // The direction is fixed when a schedule is made. The slot offset has to agree with
    // Schedule(), which steps by 128 bytes.
    auto make = [&](int32_t slot, const uint8_t* k, bool decode) {
        common::DES::MakeSchedule(k, decode, user + ScheduleBytes * slot);
    };
    if (KeyBytes == 8) {
        make(0, k1, false);
        make(1, k1, true);
    } else if (KeyBytes == 16) {
        // K1 serves the first and the third pass, so two slots per direction are enough: 0 and 1
        // encipher, 2 and 3 decipher.
        make(0, k1, false);
        make(1, k2, true);
        make(2, k1, true);
        make(3, k2, false);
    } else {
        // Three different keys need three slots per direction, stored in running order: 0..2
        // encipher, 3..5 decipher.
        make(0, k1, false);
        make(1, k2, true);
        make(2, k3, false);
        make(3, k3, true);
        make(4, k2, false);
        make(5, k1, true);
    }
    // k1 to k3 point into this buffer, so it may be cleared only after the last schedule is made.
    std::memset(key, 0, sizeof key);
    FinishKeySetup(IVector);
}

void TCipher_1DES::Pass(uint8_t* data, int32_t parts, int32_t schedule) {
    // Takes no direction, since the chosen schedule already carries it. The parts do not affect
    // each other within a pass; part i lies at offset 8 * i.
    for (int32_t i = 0; i < parts; ++i) common::DES::TransformBlock(Schedule(schedule), data + 8 * i, data + 8 * i);
}

// ---- Single DES ------------------------------------------------------------------

const TCipherClass& TCipher_1DES::ClassRef() {
    // The area of 256 bytes holds two schedules of 128, one per direction.
    static const TCipherClass cls{"TCipher_1DES", 8, 8, 256, DES1Answer, &CipherFactory::New<TCipher_1DES>};
    return cls;
}

void TCipher_1DES::Init(const void* Key, int32_t Size, const void* IVector) {
    SetupDESKeys(Key, Size, IVector, 8);
}

void TCipher_1DES::EncipherBlock(void* Data) {
    Pass(static_cast<uint8_t*>(Data), 1, 0);
}

void TCipher_1DES::DecipherBlock(void* Data) {
    Pass(static_cast<uint8_t*>(Data), 1, 1);
}

// The three passes over every 8-byte part of a wide block, bytes 4..7 and 8..11
// exchanged between the passes.
void TCipher_1DES::WidePasses(uint8_t* data, int32_t parts, const int32_t (&order)[3]) {
    for (int32_t step = 0; step < 3; ++step) {
        // There is no exchange before the first pass or after the last. The sequence pass, swap,
        // pass, swap, pass has the same shape backwards, so this loop also deciphers when given
        // the Decipher order.
        if (step > 0) Exchange(data);
        Pass(data, parts, order[step]);
    }
}

// ---- Two-key triple DES ----------------------------------------------------------

const TCipherClass& TCipher_2DES::ClassRef() {
    static const TCipherClass cls{"TCipher_2DES", 8, 16, 512, DES2Answer, &CipherFactory::New<TCipher_2DES>};
    return cls;
}

void TCipher_2DES::Init(const void* Key, int32_t Size, const void* IVector) {
    SetupDESKeys(Key, Size, IVector, 16);
}

void TCipher_2DES::EncipherBlock(void* Data) {
    auto* d = static_cast<uint8_t*>(Data);
    // Each pass works on the result of the one before. With two equal key halves the first two
    // passes cancel out, leaving plain single DES.
    for (int32_t s : TwoKeyOrder.Encipher) Pass(d, 1, s);
}

void TCipher_2DES::DecipherBlock(void* Data) {
    auto* d = static_cast<uint8_t*>(Data);
    for (int32_t s : TwoKeyOrder.Decipher) Pass(d, 1, s);
}

// ---- Three-key triple DES --------------------------------------------------------

const TCipherClass& TCipher_3DES::ClassRef() {
    // Six schedules of 128 bytes make up the 768.
    static const TCipherClass cls{"TCipher_3DES", 8, 24, 768, DES3Answer, &CipherFactory::New<TCipher_3DES>};
    return cls;
}

void TCipher_3DES::Init(const void* Key, int32_t Size, const void* IVector) {
    SetupDESKeys(Key, Size, IVector, 24);
}

void TCipher_3DES::EncipherBlock(void* Data) {
    auto* d = static_cast<uint8_t*>(Data);
    for (int32_t s : ThreeKeyOrder.Encipher) Pass(d, 1, s);
}

void TCipher_3DES::DecipherBlock(void* Data) {
    auto* d = static_cast<uint8_t*>(Data);
    for (int32_t s : ThreeKeyOrder.Decipher) Pass(d, 1, s);
}

// ---- Wide blocks -------------------------------------------------------------------

const TCipherClass& TCipher_2DDES::ClassRef() {
    // Init comes from TCipher_2DES, so the key limit of 16 and the 512-byte area must stay equal
    // to the values there; only the block is wider.
    static const TCipherClass cls{"TCipher_2DDES", 16, 16, 512, DDES2Answer, &CipherFactory::New<TCipher_2DDES>};
    return cls;
}

void TCipher_2DDES::EncipherBlock(void* Data) {
    WidePasses(static_cast<uint8_t*>(Data), 2, TwoKeyOrder.Encipher);
}

void TCipher_2DDES::DecipherBlock(void* Data) {
    WidePasses(static_cast<uint8_t*>(Data), 2, TwoKeyOrder.Decipher);
}

const TCipherClass& TCipher_3DDES::ClassRef() {
    static const TCipherClass cls{"TCipher_3DDES", 16, 24, 768, DDES3Answer, &CipherFactory::New<TCipher_3DDES>};
    return cls;
}

void TCipher_3DDES::EncipherBlock(void* Data) {
    WidePasses(static_cast<uint8_t*>(Data), 2, ThreeKeyOrder.Encipher);
}

void TCipher_3DDES::DecipherBlock(void* Data) {
    WidePasses(static_cast<uint8_t*>(Data), 2, ThreeKeyOrder.Decipher);
}

const TCipherClass& TCipher_3TDES::ClassRef() {
    static const TCipherClass cls{"TCipher_3TDES", 24, 24, 768, TDES3Answer, &CipherFactory::New<TCipher_3TDES>};
    return cls;
}

void TCipher_3TDES::EncipherBlock(void* Data) {
    // Three parts, but the exchange reaches only bytes 4..11. Bytes 16..23 pass through triple DES
    // without mixing with the others.
    WidePasses(static_cast<uint8_t*>(Data), 3, ThreeKeyOrder.Encipher);
}

void TCipher_3TDES::DecipherBlock(void* Data) {
    WidePasses(static_cast<uint8_t*>(Data), 3, ThreeKeyOrder.Decipher);
}

}  // namespace qr4
