/*
 * Tests ten block cipher classes from key set-up to streams and files, against known answers,
 * against reference code written here, and against one another. Keyed supplies freshly keyed
 * ciphers, because a cipher carries its feedback block from one call to the next and two results
 * compare only if both started from the vector. ReferenceDES builds the multi-DES chains out of
 * common::DES, while ReferenceMode takes the block functions of the class under test, so the mode
 * tests prove the chaining and the fixed vectors prove the blocks. Tests that need hash classes,
 * text formats or the registry call StartCipherUnits first, since those are set up once for the
 * process.
 */
#include "qr4/crypto/ciphers/QR4Cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/crypto/DES.h"
#include "platform/os/Stream.h"
#include "platform/text/CodePage.h"
#include "qr4/crypto/ciphers/QR4Cipher1.h"
#include "tests/common/CoreSelection.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"

namespace qr4 {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so "4EF9" gives 0x4E, 0xF9. The loop condition i + 1 < size drops an
// odd last digit, and std::stoi throws when a pair does not start with a hex digit.
Bytes Hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Values wrap modulo 256 through the cast; Counting(16, 0x40) gives 0x40 to 0x4F.
Bytes Counting(size_t n, uint8_t start = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}

// Because 37 is odd, the first 256 bytes all differ, so swapped or repeated blocks show up in a
// comparison. The sequence starts 11, 48, 85, and at i = 7 the sum 270 wraps to 14.
Bytes Pattern(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
    return out;
}

std::string Ansi(const std::u16string& s) {
    return platform::WideToAnsi(s);
}

// SizesAndSelfTest picks its classes from this table by index, so a new class belongs at the end
// or the indexes there must be changed too.
const TCipherClass* const AllClasses[] = {
    &TCipher_Blowfish::ClassRef(), &TCipher_Twofish::ClassRef(), &TCipher_Square::ClassRef(),
    &TCipher_Rijndael::ClassRef(), &TCipher_1DES::ClassRef(),    &TCipher_2DES::ClassRef(),
    &TCipher_3DES::ClassRef(),     &TCipher_2DDES::ClassRef(),   &TCipher_3DDES::ClassRef(),
    &TCipher_3TDES::ClassRef(),
};

// The null vector makes Init derive the starting vector from the key, as VectorsAndPasswordKeys
// checks, so two ciphers keyed alike start with the same feedback. Keys shorter or longer than the
// class key may be passed; the classes pad or cut them.
TRef<TCipher> Keyed(const TCipherClass& cls, const Bytes& key, TCipherMode mode = cmCTS) {
    TRef<TCipher> c = cls.Create();
    c->SetMode(mode);
    c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    return c;
}

// Uses a new cipher per call, so no feedback or work block is left over from an earlier one. ECB
// on exactly one block gives the bare block function, which is what the key and vector tests want
// to compare.
Bytes EncipherECB(const TCipherClass& cls, const Bytes& key, const Bytes& block) {
    TRef<TCipher> c = Keyed(cls, key, cmECB);
    Bytes out(block.size());
    c->EncodeBuffer(block.data(), out.data(), static_cast<int32_t>(block.size()));
    return out;
}

// ---- Published vectors (and the older engine's own) through ECB -------------------

struct VectorCase {
    // Shown through SCOPED_TRACE to tell which row failed.
    const char* Name;
    const TCipherClass* Class;
    Bytes Key;
    Bytes Plain;
    Bytes Cipher;
};

// Each row is checked in both directions, deciphering with a second cipher so that it depends on
// nothing the encoding left behind. The 32-byte Rijndael answer differs from the FIPS 197 one for
// the same key and block, because these classes expand such keys in their own way; a standard
// AES-256 expansion would fail that row.
TEST(QR4CipherVectors, KnownAnswersThroughECB) {
    const VectorCase cases[] = {
        {"Blowfish zero", &TCipher_Blowfish::ClassRef(), Bytes(8, 0), Bytes(8, 0), Hex("4EF997456198DD78")},
        {"Blowfish ones", &TCipher_Blowfish::ClassRef(), Bytes(8, 0xFF), Bytes(8, 0xFF), Hex("51866FD5B85ECB8A")},
        {"Twofish 16", &TCipher_Twofish::ClassRef(), Bytes(16, 0), Bytes(16, 0), Hex("9CCCA731B3D900D85D912173155BA26D")},
        {"Twofish 24", &TCipher_Twofish::ClassRef(), Bytes(24, 0), Bytes(16, 0), Hex("5D2C44D912FF30276151C44190769617")},
        {"Twofish 32", &TCipher_Twofish::ClassRef(), Bytes(32, 0), Bytes(16, 0), Hex("80B70A7BC36430FF520DEF79BC67F700")},
        {"Square", &TCipher_Square::ClassRef(), Counting(16), Counting(16), Hex("7C3491D94994E70F0EC2E7A5CCB5A14F")},
        {"Rijndael 16", &TCipher_Rijndael::ClassRef(), Counting(16), Hex("00112233445566778899AABBCCDDEEFF"),
         Hex("69C4E0D86A7B0430D8CDB78070B4C55A")},
        {"Rijndael 24", &TCipher_Rijndael::ClassRef(), Counting(24), Hex("00112233445566778899AABBCCDDEEFF"),
         Hex("DDA97CA4864CDFE06EAF70A0EC0D7191")},
        {"Rijndael 32 older expansion", &TCipher_Rijndael::ClassRef(), Counting(32),
         Hex("00112233445566778899AABBCCDDEEFF"), Hex("7DB8CA4EBC1555CD9B4E8C321B572299")},
        {"DES", &TCipher_1DES::ClassRef(), Hex("133457799BBCDFF1"), Hex("0123456789ABCDEF"), Hex("85E813540F0AB405")},
        {"DES now is t", &TCipher_1DES::ClassRef(), Hex("0123456789ABCDEF"), Hex("4E6F772069732074"),
         Hex("3FA40E8A984D4815")},
        {"3DES three keys", &TCipher_3DES::ClassRef(), Hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123"),
         Hex("5468652071756663"), Hex("A826FD8CE53B855F")},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(EncipherECB(*c.Class, c.Key, c.Plain), c.Cipher);
        TRef<TCipher> d = Keyed(*c.Class, c.Key, cmECB);
        Bytes back(c.Cipher.size());
        d->DecodeBuffer(c.Cipher.data(), back.data(), static_cast<int32_t>(back.size()));
        EXPECT_EQ(back, c.Plain);
    }
}

TEST(QR4CipherVectors, SizesAndSelfTest) {
    StartCipherUnits();  // text formats and hash classes
    struct SizeCase {
        const TCipherClass* Class;
        const char* Name;
        int32_t Buf, Key, User;
    };
    // The last three numbers are block, key and key-state sizes in bytes. In the DES rows the
    // state grows by 256 for each 8-byte key: 256 for one, 512 for two, 768 for three, whatever
    // the block size.
    const SizeCase cases[] = {
        {AllClasses[0], "TCipher_Blowfish", 8, 56, 4168}, {AllClasses[1], "TCipher_Twofish", 16, 32, 4256},
        {AllClasses[2], "TCipher_Square", 16, 16, 288},   {AllClasses[3], "TCipher_Rijndael", 16, 32, 480},
        {AllClasses[4], "TCipher_1DES", 8, 8, 256},       {AllClasses[5], "TCipher_2DES", 8, 16, 512},
        {AllClasses[6], "TCipher_3DES", 8, 24, 768},      {AllClasses[7], "TCipher_2DDES", 16, 16, 512},
        {AllClasses[8], "TCipher_3DDES", 16, 24, 768},    {AllClasses[9], "TCipher_3TDES", 24, 24, 768},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Zero is no valid size in the table, so an output that GetSizes leaves unset fails the
        // comparison.
        int32_t b = 0, k = 0, u = 0;
        c.Class->GetSizes(b, k, u);
        EXPECT_EQ(b, c.Buf);
        EXPECT_EQ(k, c.Key);
        EXPECT_EQ(u, c.User);
        EXPECT_EQ(c.Class->MaxKeySize(), c.Key);
        TRef<TCipher> cipher = c.Class->Create();
        EXPECT_EQ(cipher->ClassName(), c.Name);
        EXPECT_EQ(cipher->BufSize(), c.Buf);
        EXPECT_EQ(cipher->KeySize(), c.Key);
        EXPECT_TRUE(c.Class->SelfTest());
    }
}

// ---- Key schedules -----------------------------------------------------------------

TEST(QR4CipherKeys, RijndaelRoundsAndPadding) {
    struct RoundCase {
        size_t KeyBytes;
        int32_t Rounds;
    };
    // The key length is rounded up to 16, 24 or 32 bytes and that sets the rounds: 17 and 20 bytes
    // count as 24 and give 12, 28 counts as 32 and gives 14. An empty key is accepted here and
    // treated as a 16-byte one, unlike in Blowfish.
    for (RoundCase c : {RoundCase{0, 10}, {16, 10}, {17, 12}, {20, 12}, {24, 12}, {28, 14}, {32, 14}}) {
        TRef<TCipher> r = Keyed(TCipher_Rijndael::ClassRef(), Pattern(c.KeyBytes));
        EXPECT_EQ(static_cast<TCipher_Rijndael*>(r.Get())->Rounds(), c.Rounds) << c.KeyBytes;
    }
    const Bytes block = Counting(16, 0x40);
    struct PadCase {
        const TCipherClass* Class;
        size_t Short, Padded;
    };
    // A short key must act like the same key filled with zero bytes up to the next size the class
    // uses. Rijndael has several sizes, so 20 bytes go to 24 and not to 32; Square and 3DES have
    // one, so 5 goes to 16 and 13 to 24.
    for (PadCase c : {PadCase{&TCipher_Rijndael::ClassRef(), 20, 24}, {&TCipher_Rijndael::ClassRef(), 28, 32},
                      {&TCipher_Twofish::ClassRef(), 10, 16}, {&TCipher_Square::ClassRef(), 5, 16},
                      {&TCipher_3DES::ClassRef(), 13, 24}}) {
        SCOPED_TRACE(c.Short);
        Bytes key = Pattern(c.Short);
        Bytes padded = key;
        padded.resize(c.Padded, 0);
        // The block size differs between these classes (8 bytes for 3DES, 16 for the others), so
        // the plain block is sized from the class.
        Bytes plain(c.Class->BufSize, 0x5A);
        EXPECT_EQ(EncipherECB(*c.Class, key, plain), EncipherECB(*c.Class, padded, plain));
    }
    // A key longer than the class key is cut, never refused.
    Bytes longKey = Pattern(40);
    // Square takes 16 key bytes, so bytes 17 to 40 of the long key must have no effect.
    Bytes cut(longKey.begin(), longKey.begin() + 16);
    EXPECT_EQ(EncipherECB(TCipher_Square::ClassRef(), longKey, block),
              EncipherECB(TCipher_Square::ClassRef(), cut, block));
}

TEST(QR4CipherKeys, BlowfishKeyLengths) {
    TRef<TCipher> c = TCipher_Blowfish::ClassRef().Create();
    uint8_t key = 0x41;
    try {
        // The key pointer is valid, so the length of 0 alone causes the refusal.
        c->Init(&key, 0, nullptr);
        FAIL() << "no error";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 1);
        EXPECT_EQ(Ansi(e.Message()),
                  "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Blowfish must be to 1-56 bytes");
    }
    // A refused Init must leave the cipher unkeyed, so that later coding calls are refused as
    // well.
    EXPECT_FALSE(c->Initialized());
    // Blowfish repeats a short key instead of filling it with zeros: one byte 0x41 gives the same
    // schedule as eight of them. With zero filling the two results would differ.
    Bytes block(8, 0x33);
    EXPECT_EQ(EncipherECB(TCipher_Blowfish::ClassRef(), Bytes(1, 0x41), block),
              EncipherECB(TCipher_Blowfish::ClassRef(), Bytes(8, 0x41), block));
}

// ---- Multi-DES compositions against a step-by-step reference ---------------------

struct DESStep {
    int Key;  // 0, 1, 2 for K1, K2, K3
    bool Decode;
};

// Runs the given DES steps in order, each over all 8-byte parts of the block with one key. The
// block comes by value, so the caller's copy stays as it was. key24 must hold 24 bytes, and the
// block length must be a multiple of 8.
Bytes ReferenceDES(const Bytes& key24, Bytes block, const std::vector<DESStep>& steps) {
    for (size_t s = 0; s < steps.size(); ++s) {
        // Wide blocks exchange bytes 4..7 with bytes 8..11 between two steps, not before the first
        // or after the last. The exchange undoes itself, so the same code serves deciphering with
        // the steps reversed. In a 24-byte block bytes 16..23 take no part, so the third part
        // never mixes with the other two.
        if (s > 0 && block.size() > 8)
            for (int i = 0; i < 4; ++i) std::swap(block[4 + i], block[8 + i]);
        // The direction is built into the schedule, so TransformBlock needs no flag and the
        // schedule is made anew for each step.
        uint8_t schedule[common::DES::ScheduleSize];
        common::DES::MakeSchedule(key24.data() + 8 * steps[s].Key, steps[s].Decode, schedule);
        for (size_t part = 0; part < block.size(); part += 8)
            common::DES::TransformBlock(schedule, block.data() + part, block.data() + part);
    }
    return block;
}

TEST(QR4CipherDES, CompositionsMatchStepByStep) {
    struct CompositionCase {
        const TCipherClass* Class;
        std::vector<DESStep> Encipher;
        std::vector<DESStep> Decipher;
    };
    // Encipher, decipher, encipher with K1, K2, K1. The inverse lists run the same keys in reverse
    // order with each direction turned round; with K1, K2, K3 that starts at K3.
    const std::vector<DESStep> two{{0, false}, {1, true}, {0, false}};
    const std::vector<DESStep> twoInv{{0, true}, {1, false}, {0, true}};
    const std::vector<DESStep> three{{0, false}, {1, true}, {2, false}};
    const std::vector<DESStep> threeInv{{2, true}, {1, false}, {0, true}};
    const CompositionCase cases[] = {
        {&TCipher_1DES::ClassRef(), {{0, false}}, {{0, true}}},
        {&TCipher_2DES::ClassRef(), two, twoInv},
        {&TCipher_3DES::ClassRef(), three, threeInv},
        {&TCipher_2DDES::ClassRef(), two, twoInv},
        {&TCipher_3DDES::ClassRef(), three, threeInv},
        {&TCipher_3TDES::ClassRef(), three, threeInv},
    };
    for (const CompositionCase& c : cases) {
        SCOPED_TRACE(c.Class->Name);
        Bytes key = Pattern(c.Class->KeySize);
        // ReferenceDES finds its keys at offsets 0, 8 and 16, so a shorter class key is widened.
        // The added zeros are not used as a key: the step lists of the one-key and two-key classes
        // name just the keys they have.
        Bytes key24 = key;
        key24.resize(24, 0);
        Bytes plain = Counting(c.Class->BufSize, 0x90);
        TRef<TCipher> cipher = Keyed(*c.Class, key);
        Bytes work = plain;
        // EncipherBlock and DecipherBlock work on one block in place and bypass the mode, so the
        // default CTS mode set by Keyed does not enter the result.
        cipher->EncipherBlock(work.data());
        EXPECT_EQ(work, ReferenceDES(key24, plain, c.Encipher));
        Bytes back = work;
        cipher->DecipherBlock(back.data());
        // Deciphering is held to the reference as well as to the plain block, so an error shared
        // by both directions of the class cannot cancel itself out unnoticed.
        EXPECT_EQ(back, ReferenceDES(key24, work, c.Decipher));
        EXPECT_EQ(back, plain);
    }
}

// With equal keys the middle deciphering step undoes the first, leaving one plain encipherment.
// That holds for the 8-byte blocks alone: the wide classes exchange bytes between steps, which
// stops the cancelling.
TEST(QR4CipherDES, EqualKeysFallBackToSingleDES) {
    Bytes k1 = Hex("133457799BBCDFF1");
    Bytes plain = Hex("0123456789ABCDEF");
    Bytes single = EncipherECB(TCipher_1DES::ClassRef(), k1, plain);
    Bytes k11 = k1;
    k11.insert(k11.end(), k1.begin(), k1.end());
    Bytes k111 = k11;
    k111.insert(k111.end(), k1.begin(), k1.end());
    EXPECT_EQ(EncipherECB(TCipher_2DES::ClassRef(), k11, plain), single);
    EXPECT_EQ(EncipherECB(TCipher_3DES::ClassRef(), k111, plain), single);
}

// Flips one bit of the plain block and looks at which output bytes move. In the 16-byte classes a
// change in byte 2 reaches both halves through the exchange between steps; in 3TDES byte 20 lies
// in the third part, so bytes 0..15 must stay equal.
TEST(QR4CipherDES, WideBlocksMixTheirParts) {
    struct MixCase {
        const TCipherClass* Class;
        size_t ChangedByte;
        size_t FirstChanged, EndChanged;  // bytes that may differ: [FirstChanged, EndChanged)
        bool BothHalves;                  // A and B must both differ
    };
    const MixCase cases[] = {
        {&TCipher_2DDES::ClassRef(), 2, 0, 16, true},
        {&TCipher_3DDES::ClassRef(), 2, 0, 16, true},
        {&TCipher_3TDES::ClassRef(), 20, 16, 24, false},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.Class->Name);
        Bytes key = Pattern(c.Class->KeySize);
        Bytes plain = Counting(c.Class->BufSize, 0x21);
        Bytes changed = plain;
        changed[c.ChangedByte] ^= 0x01;
        Bytes x = EncipherECB(*c.Class, key, plain);
        Bytes y = EncipherECB(*c.Class, key, changed);
        for (size_t i = 0; i < x.size(); ++i)
            if (i < c.FirstChanged || i >= c.EndChanged) { EXPECT_EQ(x[i], y[i]) << i; }
        // True when at least one byte in the range [from, to) differs between the two outputs.
        auto differs = [&](size_t from, size_t to) {
            return !std::equal(x.begin() + from, x.begin() + to, y.begin() + from);
        };
        if (c.BothHalves) {
            EXPECT_TRUE(differs(0, 8));
            EXPECT_TRUE(differs(8, 16));
        } else {
            EXPECT_TRUE(differs(c.FirstChanged, c.EndChanged));
        }
    }
}

// ---- Modes against their equations -------------------------------------------------

struct ModeResult {
    Bytes Out;
    Bytes Feedback;
};

// The modes evaluated from their defining equations with a block function.
ModeResult ReferenceMode(TCipherMode mode, bool encode, const Bytes& vector, const Bytes& in,
                         const std::function<void(uint8_t*)>& E, const std::function<void(uint8_t*)>& D) {
    // The vector's length gives the block size: 8, 16 or 24 here. f is the feedback, starting as
    // the vector, and w stands for the cipher's work block.
    const size_t b = vector.size();
    Bytes f = vector;
    // Starts as a copy of the input, so ECB can work on it in place. In the MAC modes it stays
    // that way, and the tests do not compare it.
    Bytes out = in;
    Bytes w(b, 0);
    // Length of the whole blocks: 37 bytes give 32 with 8-byte or 16-byte blocks and leave 5 over,
    // but 24 with 24-byte blocks, leaving 13.
    size_t whole = in.size() - in.size() % b;
    auto xorInto = [](Bytes& dst, const uint8_t* src, size_t n) {
        for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
    };
    // Moves the feedback register one byte to the left and puts the new byte at its end.
    auto shift = [&](uint8_t last) {
        f.erase(f.begin());
        f.push_back(last);
    };
    switch (mode) {
        case cmCTS:
        case cmCBC:
        case cmCTSMAC:
        case cmCBCMAC:
            for (size_t at = 0; at < whole; at += b) {
                Bytes x(in.begin() + at, in.begin() + at + b);
                Bytes y;
                // The MAC modes encipher in both directions, so EncodeBuffer and DecodeBuffer must
                // leave the same feedback. The comparisons with cmCTSMAC rely on the MAC modes
                // having the highest values of the enumeration.
                if (encode || mode >= cmCTSMAC) {
                    y = x;
                    xorInto(y, f.data(), b);
                    E(y.data());
                    if (mode < cmCTSMAC) std::copy(y.begin(), y.end(), out.begin() + at);
                } else {
                    // y keeps the coded block, because the chain runs on coded data in both
                    // directions; p becomes the plain block, D(x) xor the old feedback.
                    y = x;
                    Bytes p = x;
                    D(p.data());
                    xorInto(p, f.data(), b);
                    std::copy(p.begin(), p.end(), out.begin() + at);
                }
                // CTS adds the coded block to the feedback by xor, while CBC replaces the feedback
                // with it. After two blocks CTS therefore holds vector ^ c1 ^ c2 and CBC just c2.
                if (mode == cmCTS || mode == cmCTSMAC)
                    xorInto(f, y.data(), b);
                else
                    f = y;
            }
            // The final part is xored with the enciphered feedback, so no padding is needed, the
            // length stays the same and both directions run the same code. The feedback then takes
            // in w, which does not depend on the final bytes themselves; CalcMACModes relies on
            // this when a change in byte 39 leaves the MAC as it was.
            if (in.size() > whole) {
                w = f;
                E(w.data());
                if (mode < cmCTSMAC)
                    for (size_t i = whole; i < in.size(); ++i) out[i] = in[i] ^ w[i - whole];
                xorInto(f, w.data(), b);
            }
            break;
        case cmCFB:
        case cmOFB:
        case cmCFBMAC:
            // These modes encipher the register once per byte and use just the first byte of the
            // result, so a message may be split at any byte. OFB shifts in the key byte w[0]. CFB
            // shifts in the coded byte, which is o when encoding and in[i] when decoding. CFBMAC
            // shifts in o in both directions.
            for (size_t i = 0; i < in.size(); ++i) {
                w = f;
                E(w.data());
                uint8_t o = in[i] ^ w[0];
                if (mode != cmCFBMAC) out[i] = o;
                if (mode == cmOFB)
                    shift(w[0]);
                else if (mode == cmCFB)
                    shift(encode ? o : in[i]);
                else
                    shift(o);
            }
            break;
        case cmECB:
            for (size_t at = 0; at < whole; at += b) {
                if (encode)
                    E(out.data() + at);
                else
                    D(out.data() + at);
            }
            // A short ECB end is written over the zero work block, enciphered, and cut to its
            // length, in both directions alike. The cut loses part of the block, so such an end
            // cannot be decoded again, which is why RoundTripsInEveryClass leaves these sizes out.
            if (in.size() > whole) {
                // Fresh cipher: the work block is zero after keying.
                std::copy(in.begin() + whole, in.end(), w.begin());
                E(w.data());
                std::copy(w.begin(), w.begin() + (in.size() - whole), out.begin() + whole);
            }
            break;
    }
    // ECB never touches f, so it comes back as the vector.
    return {out, f};
}

TEST(QR4CipherModes, EveryModeFollowsItsEquations) {
    // 37 is no multiple of 8, 16 or 24, so each class handles at least one whole block and a final
    // part.
    const Bytes data = Pattern(37);
    for (const TCipherClass* cls : AllClasses) {
        Bytes key = Pattern(cls->KeySize);
        // A second cipher with the same key serves as the block function, so the reference calls
        // cannot disturb the feedback or work block of the cipher under test.
        TRef<TCipher> blocks = Keyed(*cls, key);
        auto E = [&](uint8_t* d) { blocks->EncipherBlock(d); };
        auto D = [&](uint8_t* d) { blocks->DecipherBlock(d); };
        for (int m = cmCTS; m <= cmCFBMAC; ++m) {
            for (bool encode : {true, false}) {
                SCOPED_TRACE(std::string(cls->Name) + " mode " + std::to_string(m) + (encode ? " encode" : " decode"));
                TCipherMode mode = static_cast<TCipherMode>(m);
                TRef<TCipher> c = Keyed(*cls, key, mode);
                // Copied before coding, as the reference needs the starting vector that Init
                // derived from the key.
                Bytes vector(c->Vector(), c->Vector() + c->BufSize());
                // The 0xEE filling makes a write by a MAC mode visible, since those modes must
                // leave the destination alone.
                Bytes out(data.size(), 0xEE);
                if (encode)
                    c->EncodeBuffer(data.data(), out.data(), 37);
                else
                    c->DecodeBuffer(data.data(), out.data(), 37);
                ModeResult ref = ReferenceMode(mode, encode, vector, data, E, D);
                if (mode >= cmCTSMAC)
                    EXPECT_EQ(out, Bytes(37, 0xEE));  // Dest untouched
                else
                    EXPECT_EQ(out, ref.Out);
                if (mode != cmECB) { EXPECT_EQ(Bytes(c->Feedback(), c->Feedback() + c->BufSize()), ref.Feedback); }
            }
        }
    }
}

// The modes hand runs of blocks to the algorithm (ECB, the CBC and CTS chains, the
// CFB decoding of bytes): over lengths that make several runs, with and without a
// final part, every class still gives the bytes and the feedback of the equations.
TEST(QR4CipherModes, RunsOfBlocksFollowTheEquations) {
    for (const TCipherClass* cls : AllClasses) {
        const Bytes key = Pattern(cls->KeySize);
        TRef<TCipher> blocks = Keyed(*cls, key);
        auto E = [&](uint8_t* d) { blocks->EncipherBlock(d); };
        auto D = [&](uint8_t* d) { blocks->DecipherBlock(d); };
        const auto b = static_cast<size_t>(cls->BufSize);
        for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmECB}) {
            // For 16-byte blocks these are 127, 128, 129, 277 and 300 bytes: just below, at and
            // just above eight blocks, then longer runs. Multiples of eight blocks end without a
            // final part, the other sizes with one.
            for (size_t size : {b * 8 - 1, b * 8, b * 8 + 1, b * 17 + 5, size_t{300}}) {
                for (bool encode : {true, false}) {
                    SCOPED_TRACE(std::string(cls->Name) + " mode " + std::to_string(mode) + " size " +
                                 std::to_string(size) + (encode ? " encode" : " decode"));
                    const Bytes data = Pattern(size);
                    TRef<TCipher> c = Keyed(*cls, key, mode);
                    const Bytes vector(c->Vector(), c->Vector() + c->BufSize());
                    Bytes out(size);
                    if (encode)
                        c->EncodeBuffer(data.data(), out.data(), static_cast<int32_t>(size));
                    else
                        c->DecodeBuffer(data.data(), out.data(), static_cast<int32_t>(size));
                    const ModeResult ref = ReferenceMode(mode, encode, vector, data, E, D);
                    EXPECT_EQ(out, ref.Out);
                    if (mode != cmECB) {
                        EXPECT_EQ(Bytes(c->Feedback(), c->Feedback() + b), ref.Feedback);
                    }
                }
            }
        }
    }
}

// Rijndael gives the same bytes, feedback and work block on the instruction core
// as on the table core, in every mode, for every key size (both key expansions:
// 32-byte keys use the older engine's own), both directions, whole pages and
// ragged lengths.
TEST(QR4CipherModes, RijndaelGivesTheSameBytesOnBothCores) {
    if (!common::RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    struct Result {
        Bytes Out, Feedback, Work;
        bool operator==(const Result&) const = default;
    };
    // 20 and 28 bytes are filled up to 24 and 32, so padded keys go through both cores as well.
    for (size_t keySize : {16, 20, 24, 28, 32}) {
        const Bytes key = Counting(keySize, 0x40);
        for (int m = cmCTS; m <= cmCFBMAC; ++m) {
            const auto mode = static_cast<TCipherMode>(m);
            for (size_t size : {0, 1, 15, 16, 17, 127, 128, 129, 300, 4096, 4097}) {
                // ECB takes whole blocks here; its short ends are compared with the equations in
                // EveryModeFollowsItsEquations and RunsOfBlocksFollowTheEquations.
                if (mode == cmECB && size % 16 != 0) continue;
                for (bool encode : {true, false}) {
                    SCOPED_TRACE("key " + std::to_string(keySize) + " mode " + std::to_string(m) + " size " +
                                 std::to_string(size) + (encode ? " encode" : " decode"));
                    const Bytes data = Pattern(size);
                    Result results[2];
                    for (int core = 0; core < 2; ++core) {
                        // The scope is opened before the cipher is keyed and lasts until its
                        // results are copied, so key expansion and coding both run while the
                        // chosen core is selected.
                        const common::test::ScopedRijndaelCore scope(core == 0 ? common::RijndaelCore::Table
                                                                               : common::RijndaelCore::Hardware);
                        TRef<TCipher> c = Keyed(TCipher_Rijndael::ClassRef(), key, mode);
                        // Source and destination are the same buffer, so this also covers coding
                        // in place on both cores.
                        Bytes out = data;
                        if (encode)
                            c->EncodeBuffer(out.data(), out.data(), static_cast<int32_t>(size));
                        else
                            c->DecodeBuffer(out.data(), out.data(), static_cast<int32_t>(size));
                        // The work block is compared too, because state left there could alter a
                        // later call even when the output bytes agree.
                        results[core] = {out, Bytes(c->Feedback(), c->Feedback() + 16),
                                         Bytes(c->Buffer(), c->Buffer() + 16)};
                    }
                    EXPECT_TRUE(results[1] == results[0]);
                }
            }
        }
    }
}

TEST(QR4CipherModes, RoundTripsInEveryClass) {
    for (const TCipherClass* cls : AllClasses) {
        Bytes key = Pattern(cls->KeySize);
        // Stops at cmECB because the MAC modes after it write no output that could be decoded.
        for (int m = cmCTS; m <= cmECB; ++m) {
            for (size_t size : {0, 1, 15, 16, 17, 37, 48}) {
                if (m == cmECB && size % cls->BufSize != 0) continue;
                SCOPED_TRACE(std::string(cls->Name) + " mode " + std::to_string(m) + " size " + std::to_string(size));
                Bytes plain = Pattern(size);
                TRef<TCipher> c = Keyed(*cls, key, static_cast<TCipherMode>(m));
                Bytes coded = plain;
                c->EncodeBuffer(coded.data(), coded.data(), static_cast<int32_t>(size));
                // A short text could match its coded form by chance, and an empty one always does,
                // so the difference is required from 16 bytes on.
                if (size >= 16) { EXPECT_NE(coded, plain); }
                // The encoding cipher's feedback has moved on, so decoding starts with a fresh
                // cipher that holds the original vector.
                TRef<TCipher> d = Keyed(*cls, key, static_cast<TCipherMode>(m));
                Bytes back(size);
                d->DecodeBuffer(coded.data(), back.data(), static_cast<int32_t>(size));
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST(QR4CipherModes, ContinuationAcrossCalls) {
    struct SplitCase {
        TCipherMode Mode;
        int32_t First;
    };
    const Bytes data = Pattern(37);
    const Bytes key = Pattern(32);
    // In the block modes the first part must be a multiple of 16, since a final part ends the run
    // of whole blocks. The byte modes may be cut anywhere, as in 13 + 24 for CFB. With CTS split
    // at 16, the second call gets 21 bytes: one whole block and the same 5-byte end as the single
    // call.
    for (SplitCase c : {SplitCase{cmCTS, 16}, {cmCBC, 16}, {cmCTS, 32}, {cmCBC, 32}, {cmCFB, 1}, {cmCFB, 13},
                        {cmOFB, 7}, {cmOFB, 36}, {cmECB, 16}, {cmCTSMAC, 16}, {cmCBCMAC, 32}, {cmCFBMAC, 5}}) {
        SCOPED_TRACE(std::to_string(c.Mode) + " split " + std::to_string(c.First));
        for (bool encode : {true, false}) {
            TRef<TCipher> once = Keyed(TCipher_Rijndael::ClassRef(), key, c.Mode);
            TRef<TCipher> twice = Keyed(TCipher_Rijndael::ClassRef(), key, c.Mode);
            Bytes a(37), b(37);
            auto code = [&](TCipher& ci, const uint8_t* s, uint8_t* d, int32_t n) {
                if (encode)
                    ci.EncodeBuffer(s, d, n);
                else
                    ci.DecodeBuffer(s, d, n);
            };
            code(*once, data.data(), a.data(), 37);
            code(*twice, data.data(), b.data(), c.First);
            code(*twice, data.data() + c.First, b.data() + c.First, 37 - c.First);
            // ECB passes its last 5 bytes through the work block, which is known to be zero just
            // after keying but not after an earlier call, so its outputs are not compared. In the
            // MAC modes both buffers stay zero, and the feedback comparison below is the real
            // check.
            if (c.Mode != cmECB) { EXPECT_EQ(a, b); }
            EXPECT_EQ(Bytes(once->Feedback(), once->Feedback() + 16), Bytes(twice->Feedback(), twice->Feedback() + 16));
        }
    }
    // 20 bytes as 16 + 4 in CTS and CBC.
    for (TCipherMode mode : {cmCTS, cmCBC}) {
        TRef<TCipher> once = Keyed(TCipher_Rijndael::ClassRef(), key, mode);
        TRef<TCipher> twice = Keyed(TCipher_Rijndael::ClassRef(), key, mode);
        Bytes a(20), b(20);
        once->EncodeBuffer(data.data(), a.data(), 20);
        twice->EncodeBuffer(data.data(), b.data(), 16);
        twice->EncodeBuffer(data.data() + 16, b.data() + 16, 4);
        EXPECT_EQ(a, b);
    }
}

TEST(QR4CipherModes, ZeroSizeAndMACStringsChangeNothing) {
    const Bytes key = Pattern(16);
    TRef<TCipher> c = Keyed(TCipher_Square::ClassRef(), key, cmCBC);
    Bytes before(c->Feedback(), c->Feedback() + 16);
    uint8_t dummy = 0;
    c->EncodeBuffer(&dummy, &dummy, 0);
    // A negative size must do nothing, just like zero.
    c->DecodeBuffer(&dummy, &dummy, -5);
    EXPECT_EQ(Bytes(c->Feedback(), c->Feedback() + 16), before);
    c->SetMode(cmCBCMAC);
    // 17 characters make one whole block and one final byte. The MAC mode returns an empty string,
    // and its work shows in the feedback alone.
    EXPECT_EQ(c->EncodeAnsiString("abcdefghijklmnopq"), "");
    EXPECT_NE(Bytes(c->Feedback(), c->Feedback() + 16), before);
    c->SetMode(cmCTS);
    // Done puts the feedback back to the vector. Without it the encoding would go on from what the
    // MAC run left, and without the second Done the decoding would start from another feedback
    // than the encoding did.
    c->Done();
    std::string coded = c->EncodeAnsiString("abcdefghijklmnopq");
    EXPECT_EQ(coded.size(), 17u);
    c->Done();
    EXPECT_EQ(c->DecodeAnsiString(coded), "abcdefghijklmnopq");
}

// ---- States and errors -------------------------------------------------------------

TEST(QR4CipherState, UnkeyedAndProtectedCiphersRefuse) {
    TRef<TCipher> c = TCipher_Rijndael::ClassRef().Create();
    // Checks the error code and exact text, and that the buffer is unchanged, so the refusal must
    // come before the first byte is written. FAIL leaves just the lambda; the rest of the test
    // goes on.
    auto expectRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        Bytes data(16, 0x11);
        try {
            c->EncodeBuffer(data.data(), data.data(), 16);
            FAIL() << "no error";
        } catch (const ECipherException& e) {
            EXPECT_EQ(e.ErrorCode, 3);
            EXPECT_EQ(Ansi(e.Message()), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
        }
        EXPECT_EQ(data, Bytes(16, 0x11));
    };
    expectRefused("fresh");
    c->Init(Pattern(16).data(), 16, nullptr);
    Bytes data(16, 0x11);
    EXPECT_NO_THROW(c->EncodeBuffer(data.data(), data.data(), 16));
    // Protect takes the key away again: coding is refused as on a fresh cipher, the vector is
    // filled with 0xFF and the work block with zeros. Init must be called before the cipher can be
    // used again.
    c->Protect();
    expectRefused("protected");
    EXPECT_EQ(Bytes(c->Vector(), c->Vector() + 16), Bytes(16, 0xFF));
    EXPECT_EQ(Bytes(c->Buffer(), c->Buffer() + 16), Bytes(16, 0x00));
}

TEST(QR4CipherState, CalcMACModes) {
    StartCipherUnits();  // text formats and hash classes
    const Bytes key = Pattern(16);
    // Neither mode gives a usable MAC: OFB feedback depends on the key stream and not on the data,
    // and ECB keeps no feedback at all.
    for (TCipherMode mode : {cmOFB, cmECB}) {
        TRef<TCipher> c = Keyed(TCipher_Rijndael::ClassRef(), key, mode);
        try {
            c->CalcMAC(1);
            FAIL() << "no error";
        } catch (const ECipherException& e) {
            EXPECT_EQ(e.ErrorCode, 4);
            EXPECT_EQ(Ansi(e.Message()),
                      "Invalid Ciphermode selected to produce a MAC.\r\nPlease use Modes cmCBC, cmCTS, cmCFB, "
                      "cmCBCMAC, cmCFBMAC or cmCTSMAC for CalcMAC.");
        }
    }
    TRef<TCipher> c = Keyed(TCipher_Rijndael::ClassRef(), key, cmCBCMAC);
    // 40 bytes are two whole blocks and a final part of 8, bytes 32 to 39, which the last row of
    // the table below changes.
    Bytes data = Pattern(40);
    c->EncodeBuffer(data.data(), data.data(), 40);
    std::string mac = c->CalcMAC(1);
    EXPECT_EQ(mac.size(), 16u);
    // CalcMAC also ends the message by setting the feedback back to the vector. Format 1 gave the
    // 16 raw bytes; format 16 below gives 32 characters, two for each byte.
    EXPECT_EQ(Bytes(c->Feedback(), c->Feedback() + 16), Bytes(c->Vector(), c->Vector() + 16));
    EXPECT_EQ(c->CalcMAC(16).size(), 32u);
    // A byte of a whole block changes the MAC; the final part does not enter it.
    struct ChangeCase {
        size_t Byte;
        bool Changes;
    };
    for (ChangeCase cc : {ChangeCase{20, true}, {0, true}, {39, false}}) {
        TRef<TCipher> other = Keyed(TCipher_Rijndael::ClassRef(), key, cmCBCMAC);
        Bytes changed = Pattern(40);
        changed[cc.Byte] ^= 1;
        other->EncodeBuffer(changed.data(), changed.data(), 40);
        EXPECT_EQ(other->CalcMAC(1) != mac, cc.Changes) << cc.Byte;
    }
}

TEST(QR4CipherState, VectorsAndPasswordKeys) {
    StartCipherUnits();  // text formats and hash classes
    const Bytes key = Pattern(16);
    TRef<TCipher> nilVector = Keyed(TCipher_Rijndael::ClassRef(), key);
    // With a null vector Init enciphers a block of 0xFF bytes under the new key and uses the
    // result as vector and first feedback.
    Bytes expected(16, 0xFF);
    nilVector->EncipherBlock(expected.data());
    EXPECT_EQ(Bytes(nilVector->Vector(), nilVector->Vector() + 16), expected);
    EXPECT_EQ(Bytes(nilVector->Feedback(), nilVector->Feedback() + 16), expected);

    TRef<TCipher> own = TCipher_Rijndael::ClassRef().Create();
    // A vector that is passed in is not enciphered. Handing over the cipher's own vector storage
    // must also work, and leaves the 0xFF bytes as they are.
    own->Init(key.data(), 16, own->Vector());
    EXPECT_EQ(Bytes(own->Vector(), own->Vector() + 16), Bytes(16, 0xFF));

    // InitKey equals Init with the first KeySize bytes of the password's digest.
    struct PasswordCase {
        const TCipherClass* Class;
        THashClass Hash;
    };
    for (PasswordCase pc : {PasswordCase{&TCipher_Rijndael::ClassRef(), THash_RipeMD256::Class()},
                            {&TCipher_Blowfish::ClassRef(), THash_RipeMD256::Class()},
                            {&TCipher_Square::ClassRef(), THash_RipeMD128::Class()},
                            {&TCipher_3TDES::ClassRef(), THash_RipeMD256::Class()}}) {
        SCOPED_TRACE(pc.Class->Name);
        // Format 1 returns the digest as raw bytes, which can serve directly as a key below.
        std::string digest = pc.Hash->CalcAnsiString("secret", nullptr, 1);
        TRef<TCipher> byKey = pc.Class->Create();
        // The hash class must be set before InitKey, which hashes the password with it.
        byKey->SetHashClass(pc.Hash);
        byKey->InitKey("secret", nullptr);
        EXPECT_TRUE(byKey->HasHashKey());
        EXPECT_TRUE(byKey->Initialized());
        EXPECT_EQ(Bytes(byKey->Feedback(), byKey->Feedback() + byKey->BufSize()),
                  Bytes(byKey->Vector(), byKey->Vector() + byKey->BufSize()));
        TRef<TCipher> byDigest = pc.Class->Create();
        // The smaller of digest and class key is used: 32 bytes of a 32-byte digest for Blowfish,
        // though it takes up to 56, and 24 of them for 3TDES.
        byDigest->Init(digest.data(), std::min<int32_t>(static_cast<int32_t>(digest.size()), pc.Class->KeySize), nullptr);
        Bytes block = Pattern(48);
        Bytes a = block, b = block;
        byKey->EncodeBuffer(a.data(), a.data(), 48);
        byDigest->EncodeBuffer(b.data(), b.data(), 48);
        EXPECT_EQ(a, b);
        // HasHashKey tells a key made from a password from one given as bytes, even though both
        // ciphers code alike here.
        EXPECT_FALSE(byDigest->HasHashKey());
    }
    // Another hash class gives another key.
    TRef<TCipher> r256 = TCipher_Rijndael::ClassRef().Create("secret");
    TRef<TCipher> r128 = TCipher_Rijndael::ClassRef().Create();
    r128->SetHashClass(THash_RipeMD128::Class());
    r128->InitKey("secret", nullptr);
    // Both ciphers use the same class, password and text, so the hash behind the key is what makes
    // the results differ.
    EXPECT_NE(r256->EncodeAnsiString(std::string(16, 'x')), r128->EncodeAnsiString(std::string(16, 'x')));
}

// ---- Streams, files, protection actions and the registry ---------------------------

TEST(QR4CipherStreams, StreamsAndFilesEqualBuffers) {
    const Bytes key = Pattern(16);
    const Bytes data = Pattern(10000);
    TRef<TCipher> ref = Keyed(TCipher_Twofish::ClassRef(), key, cmCBC);
    Bytes expected = data;
    ref->EncodeBuffer(expected.data(), expected.data(), static_cast<int32_t>(expected.size()));

    TRef<TCipher> c = Keyed(TCipher_Twofish::ClassRef(), key, cmCBC);
    platform::TMemoryStream source, dest;
    source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Size -1 codes the whole source from its start, although writing the data has left the
    // stream's position at the end; the size check below confirms that all 10000 bytes came
    // through.
    c->EncodeStream(&source, &dest, -1);
    ASSERT_EQ(dest.Size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(Bytes(dest.Memory(), dest.Memory() + dest.Size()), expected);
    c->Done();
    dest.SetPosition(0);
    c->DecodeStream(&dest, nullptr, -1);  // in place
    EXPECT_EQ(Bytes(dest.Memory(), dest.Memory() + dest.Size()), data);

    namespace fs = std::filesystem;
    // The process id keeps test processes that run side by side out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("qr4cipher_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string plainFile = (dir / "plain.bin").string();
    std::string codedFile = (dir / "coded.bin").string();
    {
        // The inner block closes the stream, so the data is on file before EncodeFile reads it.
        std::ofstream out(plainFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    auto readFile = [](const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    c->Done();
    c->EncodeFile(plainFile, codedFile);
    EXPECT_EQ(readFile(codedFile), expected);
    c->Done();
    c->DecodeFile(codedFile, "  ");  // blank destination: in place
    EXPECT_EQ(readFile(codedFile), data);
    c->SetMode(cmCTSMAC);
    c->EncodeFile(plainFile, codedFile);  // MAC mode: nothing written
    EXPECT_EQ(readFile(plainFile), data);
    // The decoding in place left the plain data in this file, so equality with data shows that the
    // MAC run did not write to it.
    EXPECT_EQ(readFile(codedFile), data);
    fs::remove_all(dir);
}

TEST(QR4CipherStreams, ProtectionActions) {
    StartCipherUnits();  // text formats and hash classes
    const Bytes key = Pattern(24);
    TRef<TCipher> c = Keyed(TCipher_3DES::ClassRef(), key, cmCTS);
    Bytes data = Pattern(21);
    Bytes expected = data;
    TRef<TCipher> ref = Keyed(TCipher_3DES::ClassRef(), key, cmCTS);
    ref->EncodeBuffer(expected.data(), expected.data(), 21);
    Bytes junk(5, 1);
    // Moves the feedback away from the vector first; if CodeBuffer went on from there, the result
    // would not match that of the fresh cipher ref.
    c->EncodeBuffer(junk.data(), junk.data(), 5);  // StartAction restarts from the vector
    c->CodeBuffer(data.data(), 21, paEncode);
    EXPECT_EQ(data, expected);
    c->CodeBuffer(data.data(), 21, paDecode);
    EXPECT_EQ(data, Pattern(21));
    // Format 16 makes the coded text printable hex, and decoding must be given the same format to
    // turn it back into bytes.
    std::string text = c->CodeAnsiString("hello world", paEncode, 16);
    EXPECT_EQ(c->CodeAnsiString(text, paDecode, 16), "hello world");
    TRef<TCipher> unkeyed = TCipher_3DES::ClassRef().Create();
    EXPECT_THROW(unkeyed->CodeBuffer(data.data(), 21, paEncode), ECipherException);
}

TEST(QR4CipherRegistry, EntriesAfterStartUp) {
    StartCipherUnits();
    // The vector is a copy taken now, so it has to be fetched again after a registration. Entries
    // come in the order the classes were registered, with the text as name, equals sign and
    // description.
    std::vector<TCipherRegistryEntry> entries = CipherRegistry();
    const char* const texts[] = {"Blowfish=",         "Square=",           "Twofish=",
                                 "DES Single 8byte=", "DES Double 8byte=", "DES Double 16byte=",
                                 "DES Triple 8byte=", "DES Triple 16byte=", "DES Triple 24byte=",
                                 "Rijndael="};
    ASSERT_EQ(entries.size(), std::size(texts));
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].Text, texts[i]);
    EXPECT_EQ(entries[3].Class, &TCipher_1DES::ClassRef());
    EXPECT_FALSE(RegisterCipherClass(nullptr, "x", "y"));
    // Registering a class a second time replaces its entry where it stands: the count stays at ten
    // and Square keeps index 1. Blanks around the name are trimmed.
    ASSERT_TRUE(RegisterCipherClass(&TCipher_Square::ClassRef(), "  Square  ", "Cipher"));
    entries = CipherRegistry();
    EXPECT_EQ(entries.size(), std::size(texts));
    EXPECT_EQ(entries[1].Text, "Square=Cipher");
    // The registry belongs to the process and StartCipherUnits registers just once, so the class
    // is registered again here with the default texts for tests that run later.
    RegisterCipherClass(&TCipher_Square::ClassRef());
}

}  // namespace
}  // namespace qr4
