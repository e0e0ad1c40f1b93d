/*
 * Connects the base's modes to the shared cipher cores for Blowfish, Twofish, Rijndael and Square,
 * and supplies the block-size check that the DES classes use too. Key setup expands the key into
 * FUser, and the block transforms then read that schedule, so a key must be set before any block
 * is processed. Rijndael also keeps its round count beside the schedule and hands whole runs of
 * blocks to its core, which for chained modes works on the base's feedback block.
 */
#include "qrd/crypto/ciphers/QRDCryCiphers.h"

#include <cstring>
#include <memory>

#include "common/crypto/Blowfish.h"
#include "common/crypto/Rijndael.h"
#include "common/crypto/Square.h"
#include "common/crypto/Twofish.h"
#include "platform/text/Exception.h"
#include "qrd/crypto/ciphers/QRDCryCiphersInternal.h"

namespace qrd {

namespace {

// {KeySize, BlockSize, BufferSize, UserSize, UserSave}
constexpr TCipherContext BlowfishContext{56, 8, 8, 4168, false};
// 4256 bytes are 40 subkeys of 4 bytes (160) and four tables of 256 four-byte words (4096).
constexpr TCipherContext TwofishContext{32, 16, 16, 4256, false};
// 480 is two sets of 240 bytes, each with room for the 15 round keys of 16 bytes that 14 rounds
// need. Shorter keys use fewer rounds but reserve the same space.
constexpr TCipherContext RijndaelContext{32, 16, 16, 480, false};
constexpr TCipherContext SquareContext{16, 16, 16, 288, false};

// The cores write into FUser without being told its length, so a context smaller than the core's
// schedule would let key setup run past its area. These checks stop the build instead.
static_assert(BlowfishContext.UserSize == common::Blowfish::ScheduleSize);
static_assert(TwofishContext.UserSize == common::Twofish::ScheduleSize);
static_assert(RijndaelContext.UserSize == common::Rijndael::ScheduleSize);
static_assert(SquareContext.UserSize == common::Square::ScheduleSize);

template <typename TCipher>
std::unique_ptr<TCryObject> MakeCipher() {
    return std::make_unique<TCipher>();
}

const uint8_t* In(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Out(void* p) { return static_cast<uint8_t*>(p); }

}  // namespace

// Throws in every build, unlike the standard assert, so callers can rely on nothing being
// processed after a mismatch.
void AssertCipherBlockSize(int32_t size, int32_t blockSize) {
    if (size != blockSize) throw platform::Exception(u"Assertion failed (QRDCryCipher)");
}

// ---------------------------------------------------------------- Blowfish

TCipher_Blowfish::TCipher_Blowfish() : TCryCipher(ClassRef()->Context) {}

// One descriptor per class, created on first use and never released; the constructor reads its
// context from here.
const TCryCipherClass* TCipher_Blowfish::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_Blowfish", &MakeCipher<TCipher_Blowfish>}, BlowfishContext};
    return &cls;
}

const TCryClass& TCipher_Blowfish::ClassType() const { return *ClassRef(); }

// The whole key is passed on with its length, without cutting or padding it here.
void TCipher_Blowfish::SetupKey(const void* key, int32_t size) {
    const CipherKeyBytes k(key, size);
    common::Blowfish::SetupKey(k.Data(), k.Size(), FUser);
}

// The size is ignored: one 8-byte block is processed whatever the caller passes, so both buffers
// must hold that much.
void TCipher_Blowfish::EncodeBlock(const void* source, void* dest, int32_t) {
    common::Blowfish::EncodeBlock(FUser, In(source), Out(dest));
}

void TCipher_Blowfish::DecodeBlock(const void* source, void* dest, int32_t) {
    common::Blowfish::DecodeBlock(FUser, In(source), Out(dest));
}

// ---------------------------------------------------------------- Twofish

TCipher_Twofish::TCipher_Twofish() : TCryCipher(ClassRef()->Context) {}

const TCryCipherClass* TCipher_Twofish::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_Twofish", &MakeCipher<TCipher_Twofish>}, TwofishContext};
    return &cls;
}

const TCryClass& TCipher_Twofish::ClassType() const { return *ClassRef(); }

// The last argument selects how the core derives the odd subkeys; both sides of an exchange must
// use the same choice.
void TCipher_Twofish::SetupKey(const void* key, int32_t size) {
    const CipherKeyBytes k(key, size);
    common::Twofish::SetupKey(k.Data(), k.Size(), FUser, common::TwofishOddSubkeys::Published);
}

void TCipher_Twofish::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, TwofishContext.BlockSize);
    common::Twofish::EncodeBlock(FUser, In(source), Out(dest));
}

void TCipher_Twofish::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, TwofishContext.BlockSize);
    common::Twofish::DecodeBlock(FUser, In(source), Out(dest));
}

// ---------------------------------------------------------------- Rijndael

TCipher_Rijndael::TCipher_Rijndael() : TCryCipher(ClassRef()->Context) {}

const TCryCipherClass* TCipher_Rijndael::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_Rijndael", &MakeCipher<TCipher_Rijndael>}, RijndaelContext};
    return &cls;
}

const TCryClass& TCipher_Rijndael::ClassType() const { return *ClassRef(); }

// FRounds and the schedule belong together and are replaced in one step. A 20-byte key, for
// example, is padded to 24 bytes and gives 12 rounds.
void TCipher_Rijndael::SetupKey(const void* key, int32_t size) {
    const CipherKeyBytes k(key, size);
    FRounds = common::Rijndael::SetupKey(k.Data(), k.Size(), FUser, common::RijndaelKeyExpansion::Fips197);
}

void TCipher_Rijndael::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, RijndaelContext.BlockSize);
    common::Rijndael::EncodeBlock(FUser, FRounds, In(source), Out(dest));
}

void TCipher_Rijndael::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, RijndaelContext.BlockSize);
    common::Rijndael::DecodeBlock(FUser, FRounds, In(source), Out(dest));
}

// The guard matters because count is signed: a negative value cast to size_t would become an
// enormous run. The feedback block is not involved, so the blocks stay independent.
void TCipher_Rijndael::EncodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count) {
    if (count > 0) common::Rijndael::EncodeBlocks(FUser, FRounds, source, dest, static_cast<std::size_t>(count));
}

void TCipher_Rijndael::DecodeBlocks(const uint8_t* source, uint8_t* dest, int32_t count) {
    if (count > 0) common::Rijndael::DecodeBlocks(FUser, FRounds, source, dest, static_cast<std::size_t>(count));
}

namespace {

// Translates the base's flag into the core's rule: true is the cmCTSx form, false the cmCBCx form.
common::RijndaelFeedback FeedbackRule(bool xorFeedback) {
    return xorFeedback ? common::RijndaelFeedback::XorCipherBlock : common::RijndaelFeedback::CipherBlock;
}

}  // namespace

// Works in place, with data as both input and output. FFeedback carries the chain in and out, so a
// message may be split over several calls.
void TCipher_Rijndael::EncodeChain(uint8_t* data, int32_t count, bool xorFeedback) {
    if (count <= 0) return;
    common::Rijndael::EncodeChain(FUser, FRounds, FFeedback, data, data, static_cast<std::size_t>(count),
                                  FeedbackRule(xorFeedback));
}

// The last cipher block must be saved before decoding, since the plaintext overwrites it in place.
// With count 3 the copy takes bytes 32-47 of data. The early return also keeps that offset from
// going negative.
void TCipher_Rijndael::DecodeChain(uint8_t* data, int32_t count, bool xorFeedback) {
    if (count <= 0) return;
    // The scratch buffer ends holding the last cipher block, as block by block.
    std::memcpy(FBuffer, data + (count - 1) * RijndaelContext.BlockSize, RijndaelContext.BlockSize);
    common::Rijndael::DecodeChain(FUser, FRounds, FFeedback, data, data, static_cast<std::size_t>(count),
                                  FeedbackRule(xorFeedback));
}

// ---------------------------------------------------------------- Square

TCipher_Square::TCipher_Square() : TCryCipher(ClassRef()->Context) {}

const TCryCipherClass* TCipher_Square::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_Square", &MakeCipher<TCipher_Square>}, SquareContext};
    return &cls;
}

const TCryClass& TCipher_Square::ClassType() const { return *ClassRef(); }

// Fills all 288 bytes of schedule; there is no round count to keep, as Square has a fixed 8
// rounds.
void TCipher_Square::SetupKey(const void* key, int32_t size) {
    const CipherKeyBytes k(key, size);
    common::Square::SetupKey(k.Data(), k.Size(), FUser);
}

// Processes one 16-byte block without looking at the size argument.
void TCipher_Square::EncodeBlock(const void* source, void* dest, int32_t) {
    common::Square::EncodeBlock(FUser, In(source), Out(dest));
}

// Reads the same FUser as EncodeBlock, so changing direction needs no new key setup.
void TCipher_Square::DecodeBlock(const void* source, void* dest, int32_t) {
    common::Square::DecodeBlock(FUser, In(source), Out(dest));
}

}  // namespace qrd
