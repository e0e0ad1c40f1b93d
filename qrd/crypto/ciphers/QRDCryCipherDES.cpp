// Single DES and the library's double and triple DES compositions.

#include <memory>
#include <utility>

#include "common/crypto/DES.h"
#include "qrd/crypto/ciphers/QRDCryCiphers.h"
#include "qrd/crypto/ciphers/QRDCryCiphersInternal.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"

namespace qrd {

namespace {

using common::DES;

// The core's schedule size is brought into int32_t once, so the context sizes below and the
// offsets into the work area are computed from the same signed value.
constexpr int32_t DesScheduleSize = static_cast<int32_t>(DES::ScheduleSize);

// {KeySize, BlockSize, BufferSize, UserSize, UserSave}
constexpr TCipherContext DES1Context{8, 8, 8, 2 * DesScheduleSize, false};
// Two key groups need four schedules because each is kept in both directions: 4 * 128 = 512 bytes.
// The third stage reuses the schedule of K1, so it takes no space of its own.
constexpr TCipherContext DES2Context{16, 8, 8, 4 * DesScheduleSize, false};
constexpr TCipherContext DES3Context{24, 8, 8, 6 * DesScheduleSize, false};
// Only the block grows compared with the 8-byte class; key and schedule sizes must stay equal to
// those of DES2Context, because the wide class inherits its key setup.
constexpr TCipherContext DDES2Context{16, 16, 16, 4 * DesScheduleSize, false};
constexpr TCipherContext DDES3Context{24, 16, 16, 6 * DesScheduleSize, false};
// BlockSize and BufferSize grow together to three DES blocks, so the work area comes to 3 * 24 +
// 768 = 840 bytes.
constexpr TCipherContext TDES3Context{24, 24, 24, 6 * DesScheduleSize, false};

// Fixes the schedule at 128 bytes. If the DES core ever changed its size, the build would stop
// here instead of silently moving the schedules within the work area.
static_assert(DES1Context.UserSize == 256 && DES2Context.UserSize == 512 && DES3Context.UserSize == 768);

// Schedule numbers of the double-key classes: DESe(K1), DESd(K2), DESd(K1),
// DESe(K2).
enum : int { E1of2 = 0, D2of2 = 1, D1of2 = 2, E2of2 = 3 };
// Schedule numbers of the triple-key classes: DESe(K1), DESd(K2), DESe(K3),
// DESd(K3), DESe(K2), DESd(K1).
enum : int { E1of3 = 0, D2of3 = 1, E3of3 = 2, D3of3 = 3, E2of3 = 4, D1of3 = 5 };

// Gives every class a factory of the same plain function type, which its ClassRef stores in the
// descriptor. The cipher comes back unkeyed, as a pointer to the common base.
template <typename TCipher>
std::unique_ptr<TCryObject> MakeCipher() {
    return std::make_unique<TCipher>();
}

const uint8_t* In(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Out(void* p) { return static_cast<uint8_t*>(p); }

// For every pair of neighbouring 8-byte parts of the block, exchanges bytes
// 4..7 of the first with bytes 0..3 of the second (block bytes 4-7 with 8-11,
// and with three parts also 12-15 with 16-19).
void ExchangeParts(uint8_t* block, int parts) noexcept {
    // The exchanged ranges never overlap, so running the exchange twice restores the block;
    // decoding depends on this. With three parts, p = 0 swaps bytes 4-7 with 8-11 and p = 1 swaps
    // 12-15 with 16-19, while bytes 0-3 and 20-23 stay put.
    for (int p = 0; p + 1 < parts; ++p) {
        uint8_t* a = block + 8 * p + 4;
        uint8_t* b = block + 8 * (p + 1);
        for (int i = 0; i < 4; ++i) std::swap(a[i], b[i]);
    }
}

// The wide-block composition: the first stage takes every 8-byte part from
// source to dest, then exchange, the second stage in place, exchange, the
// third stage in place. Only the first stage reads source.
void WideBlockStages(const uint8_t* first, const uint8_t* second, const uint8_t* third, int parts,
                     const uint8_t* source, uint8_t* dest) noexcept {
    // Each part is read and written at the same offset, so source and dest may be the same memory.
    // The exchanges are what make the parts depend on each other; without them the block would be
    // independent DES blocks.
    for (int p = 0; p < parts; ++p) DES::TransformBlock(first, source + 8 * p, dest + 8 * p);
    ExchangeParts(dest, parts);
    for (int p = 0; p < parts; ++p) DES::TransformBlock(second, dest + 8 * p, dest + 8 * p);
    ExchangeParts(dest, parts);
    for (int p = 0; p < parts; ++p) DES::TransformBlock(third, dest + 8 * p, dest + 8 * p);
}

// The 8-byte-block composition: every stage reads source and writes dest.
void NarrowBlockStages(const uint8_t* first, const uint8_t* second, const uint8_t* third,
                       const uint8_t* source, uint8_t* dest) noexcept {
    DES::TransformBlock(first, source, dest);
    DES::TransformBlock(second, source, dest);
    DES::TransformBlock(third, source, dest);
}

}  // namespace

// ---------------------------------------------------------------- 1DES

TCipher_1DES::TCipher_1DES() : TCryCipher(ClassRef()->Context) {}

// Lets a derived class pass its own context down, so the base allocates a work area large enough
// for that class's schedules instead of the two of single DES.
TCipher_1DES::TCipher_1DES(const TCipherContext& context) : TCryCipher(context) {}

// The descriptor is built on the first call and lives until the program ends, so the pointer may
// be kept. It is static because the constructor needs the context before the object exists.
const TCryCipherClass* TCipher_1DES::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_1DES", &MakeCipher<TCipher_1DES>}, DES1Context};
    return &cls;
}

const TCryClass& TCipher_1DES::ClassType() const { return *ClassRef(); }

// The index is not checked: it must be below the number of steps given to SetupSchedules. Index 3,
// for example, lies 384 bytes into FUser.
const uint8_t* TCipher_1DES::Schedule(int index) const noexcept {
    return FUser + static_cast<std::ptrdiff_t>(index) * DesScheduleSize;
}

// Step i of the plan is written to slot i of FUser, so the order of the plan defines the numbers
// Schedule takes. In the 2DES plan, step 3 reads key bytes 8-15 and writes at offset 384. The
// caller must keep keyBytes and the key groups within 24 bytes, and count * 128 within UserSize.
void TCipher_1DES::SetupSchedules(const void* key, int32_t size, int32_t keyBytes, const ScheduleStep* plan,
                                  int count) {
    const CipherKeyBytes k(key, size);
    uint8_t padded[24] = {};
    const std::size_t limit = static_cast<std::size_t>(keyBytes);
    // Short keys leave zeros behind and long ones are cut. A 10-byte key with keyBytes 16 gives a
    // K2 of two key bytes and six zeros; a 20-byte key with keyBytes 8 uses its first 8 bytes.
    const std::size_t take = k.Size() < limit ? k.Size() : limit;
    for (std::size_t i = 0; i < take; ++i) padded[i] = k.Data()[i];
    for (int i = 0; i < count; ++i)
        DES::MakeSchedule(padded + 8 * plan[i].KeyGroup, plan[i].Decode,
                          FUser + static_cast<std::ptrdiff_t>(i) * DesScheduleSize);
    // The padded copy holds raw key bytes on the stack, so it is cleared once the schedules exist.
    WipeBuffer(padded, sizeof padded);
}

void TCipher_1DES::SetupKey(const void* key, int32_t size) {
    // Encryption goes first and decryption second, matching Schedule(0) in EncodeBlock and
    // Schedule(1) in DecodeBlock.
    static constexpr ScheduleStep plan[] = {{0, false}, {0, true}};
    SetupSchedules(key, size, 8, plan, 2);
}

void TCipher_1DES::EncodeBlock(const void* source, void* dest, int32_t size) {
    // The check comes before any byte is read or written, so a wrong size throws and leaves dest
    // untouched.
    AssertCipherBlockSize(size, Context().BlockSize);
    DES::TransformBlock(Schedule(0), In(source), Out(dest));
}

void TCipher_1DES::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    DES::TransformBlock(Schedule(1), In(source), Out(dest));
}

// ---------------------------------------------------------------- 2DES

TCipher_2DES::TCipher_2DES() : TCipher_1DES(ClassRef()->Context) {}

TCipher_2DES::TCipher_2DES(const TCipherContext& context) : TCipher_1DES(context) {}

const TCryCipherClass* TCipher_2DES::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_2DES", &MakeCipher<TCipher_2DES>}, DES2Context};
    return &cls;
}

const TCryClass& TCipher_2DES::ClassType() const { return *ClassRef(); }

void TCipher_2DES::SetupKey(const void* key, int32_t size) {
    // The order must match E1of2, D2of2, D1of2, E2of2. Swapping entries would still build but
    // would hand the stages the wrong key or direction.
    static constexpr ScheduleStep plan[] = {{0, false}, {1, true}, {0, true}, {1, false}};
    SetupSchedules(key, size, 16, plan, 4);
}

// Encrypt, decrypt, encrypt, with K1 in both outer stages. A key of only 8 bytes does not make K2
// equal to K1; K2 is then all zeros.
void TCipher_2DES::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    NarrowBlockStages(Schedule(E1of2), Schedule(D2of2), Schedule(E1of2), In(source), Out(dest));
}

// Each stage takes the opposite direction of its encoding counterpart. The outer key is the same
// at both ends, so the key order reads the same backwards.
void TCipher_2DES::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    NarrowBlockStages(Schedule(D1of2), Schedule(E2of2), Schedule(D1of2), In(source), Out(dest));
}

// ---------------------------------------------------------------- 3DES

TCipher_3DES::TCipher_3DES() : TCipher_1DES(ClassRef()->Context) {}

TCipher_3DES::TCipher_3DES(const TCipherContext& context) : TCipher_1DES(context) {}

const TCryCipherClass* TCipher_3DES::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_3DES", &MakeCipher<TCipher_3DES>}, DES3Context};
    return &cls;
}

const TCryClass& TCipher_3DES::ClassType() const { return *ClassRef(); }

void TCipher_3DES::SetupKey(const void* key, int32_t size) {
    // The order must match E1of3 to D1of3: the first three entries serve encoding and the last
    // three decoding, each group already in stage order.
    static constexpr ScheduleStep plan[] = {{0, false}, {1, true}, {2, false}, {2, true}, {1, false}, {0, true}};
    SetupSchedules(key, size, 24, plan, 6);
}

void TCipher_3DES::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    NarrowBlockStages(Schedule(E1of3), Schedule(D2of3), Schedule(E3of3), In(source), Out(dest));
}

// K3 was applied last when encoding, so its decryption comes first here and that of K1 last.
void TCipher_3DES::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    NarrowBlockStages(Schedule(D3of3), Schedule(E2of3), Schedule(D1of3), In(source), Out(dest));
}

// ---------------------------------------------------------------- 2DDES

TCipher_2DDES::TCipher_2DDES() : TCipher_2DES(ClassRef()->Context) {}

// Hides the ClassRef of the base class, so the constructor picks up the 16-byte context here and
// passes it down through TCipher_2DES.
const TCryCipherClass* TCipher_2DDES::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_2DDES", &MakeCipher<TCipher_2DDES>}, DDES2Context};
    return &cls;
}

const TCryClass& TCipher_2DDES::ClassType() const { return *ClassRef(); }

// The inherited key setup has already filled the four schedules; only the composition differs from
// TCipher_2DES. The 2 is the number of 8-byte parts and must equal BlockSize / 8.
void TCipher_2DDES::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    WideBlockStages(Schedule(E1of2), Schedule(D2of2), Schedule(E1of2), 2, In(source), Out(dest));
}

// The same routine undoes the encoding: the stages are inverted in reverse order, and each
// exchange is its own inverse.
void TCipher_2DDES::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    WideBlockStages(Schedule(D1of2), Schedule(E2of2), Schedule(D1of2), 2, In(source), Out(dest));
}

// ---------------------------------------------------------------- 3DDES

TCipher_3DDES::TCipher_3DDES() : TCipher_3DES(ClassRef()->Context) {}

const TCryCipherClass* TCipher_3DDES::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_3DDES", &MakeCipher<TCipher_3DDES>}, DDES3Context};
    return &cls;
}

const TCryClass& TCipher_3DDES::ClassType() const { return *ClassRef(); }

// Uses the six schedules of TCipher_3DES, each stage running its one key over both halves before
// the next exchange.
void TCipher_3DDES::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    WideBlockStages(Schedule(E1of3), Schedule(D2of3), Schedule(E3of3), 2, In(source), Out(dest));
}

// Starts with the decryption schedule of K3, undoing the last encoding stage before the exchange
// that preceded it.
void TCipher_3DDES::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    WideBlockStages(Schedule(D3of3), Schedule(E2of3), Schedule(D1of3), 2, In(source), Out(dest));
}

// ---------------------------------------------------------------- 3TDES

TCipher_3TDES::TCipher_3TDES() : TCipher_3DES(ClassRef()->Context) {}

const TCryCipherClass* TCipher_3TDES::ClassRef() {
    static const TCryCipherClass cls{{"TCipher_3TDES", &MakeCipher<TCipher_3TDES>}, TDES3Context};
    return &cls;
}

const TCryClass& TCipher_3TDES::ClassType() const { return *ClassRef(); }

// With three parts the middle one exchanges bytes with both neighbours, so one pass of exchanges
// links all 24 bytes of the block.
void TCipher_3TDES::EncodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    WideBlockStages(Schedule(E1of3), Schedule(D2of3), Schedule(E3of3), 3, In(source), Out(dest));
}

// The part count must be the same 3 as in EncodeBlock, or the exchanges would not cancel.
void TCipher_3TDES::DecodeBlock(const void* source, void* dest, int32_t size) {
    AssertCipherBlockSize(size, Context().BlockSize);
    WideBlockStages(Schedule(D3of3), Schedule(E2of3), Schedule(D1of3), 3, In(source), Out(dest));
}

}  // namespace qrd
