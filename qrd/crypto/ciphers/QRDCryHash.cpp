/*
 * Hashes byte streams with RIPEMD-128 and RIPEMD-256 and derives masks from the digests. A message
 * runs through Init, any number of Calc calls, Done, then Digest or DigestStr; Calc and
 * FinishDigest feed whole blocks to the virtual TransformBlock, which updates the chaining words
 * in FDigest. The block buffer doubles as the "initialised" flag: Init creates it and Done
 * releases it, while the digest words outlive it. TCryHashClass wraps this sequence in one-call
 * functions that work on an instance of their own.
 */
#include "qrd/crypto/ciphers/QRDCryHash.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/RIPEMD.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MD4BlockSize = 64;
constexpr int32_t MD4DigestSize = 16;
constexpr int32_t LengthFieldSize = 8;  // the 64-bit bit count closing the last block
constexpr uint8_t DefaultPaddingByte = 0x80;

[[noreturn]] void RaiseNotInitialized() { throw ECryException(u"Hash must be initialized"); }

[[noreturn]] void RaiseTooManyBits() {
    throw ECryException(u"Hash function have to many bits processed");
}

// A negative size handed to one of the key-derivation functions.
void CheckSize(int32_t size) {
    // The sizes are later converted to unsigned types, where -1 would become a huge length.
    if (size < 0) throw ECryException(u"Assertion failed (QRDCryHash)");
}

void PutBigEndian32(uint8_t out[4], uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

void PutLittleEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

void CalcBigEndian32(TCryHash& hash, uint32_t value) {
    uint8_t bytes[4];
    PutBigEndian32(bytes, value);
    hash.Calc(bytes, sizeof(bytes));
}

// Frees a hash made by a descriptor; its destructor wipes its state.
struct THashHolder {
    std::unique_ptr<TCryHash> Hash;
    explicit THashHolder(const TCryHashClass& cls) : Hash(cls.CreateHash()) {
        if (!Hash) throw ECryException(u"Hash must be initialized");
    }
};

template <class TInstance>
std::unique_ptr<TCryObject> MakeInstance() {
    return std::make_unique<TInstance>();
}

}  // namespace

// ---- TCryHashClass ----------------------------------------------------------------

std::unique_ptr<TCryHash> TCryHashClass::CreateHash() const {
    // The downcast below is unchecked, so the factory must make a TCryHash; a null object passes
    // through as null.
    std::unique_ptr<TCryObject> object = Create();
    // Every hash descriptor's factory makes an instance of its hash class.
    return std::unique_ptr<TCryHash>(static_cast<TCryHash*>(object.release()));
}

std::string TCryHashClass::CalcBuffer(const void* Buffer, int32_t BufferSize,
                                      const TCryFormatClass* Format) const {
    THashHolder holder(*this);
    holder.Hash->Init();
    holder.Hash->Calc(Buffer, BufferSize);
    holder.Hash->Done();
    return holder.Hash->DigestStr(Format);
}

std::string TCryHashClass::CalcBinary(std::string_view Data, const TCryFormatClass* Format) const {
    return CalcBuffer(Data.data(), static_cast<int32_t>(Data.size()), Format);
}

std::string TCryHashClass::KDF2(const void* Data, int32_t DataSize, const void* Seed,
                                int32_t SeedSize, int32_t MaskSize) const {
    CheckSize(DataSize);
    CheckSize(SeedSize);
    CheckSize(MaskSize);
    std::string result;
    // With a digest size of 0 the loop below would append nothing and never end.
    if (MaskSize == 0 || DigestSize <= 0) return result;
    THashHolder holder(*this);
    TCryHash& hash = *holder.Hash;
    result.reserve(static_cast<std::size_t>(MaskSize));
    // Each round hashes a new message on the same instance. A 40-byte mask from a 16-byte digest
    // takes counters 0, 1 and 2 and uses 16, 16 and 8 bytes.
    for (uint32_t counter = 0; result.size() < static_cast<std::size_t>(MaskSize); ++counter) {
        hash.Init();
        hash.Calc(Data, DataSize);
        CalcBigEndian32(hash, counter);
        hash.Calc(Seed, SeedSize);
        hash.Done();
        const std::size_t take =
            std::min(static_cast<std::size_t>(DigestSize), MaskSize - result.size());
        result.append(reinterpret_cast<const char*>(hash.Digest()), take);
    }
    return result;
}

std::string TCryHashClass::KDF2(std::string_view Data, std::string_view Seed,
                                int32_t MaskSize) const {
    return KDF2(Data.data(), static_cast<int32_t>(Data.size()), Seed.data(),
                static_cast<int32_t>(Seed.size()), MaskSize);
}

std::string TCryHashClass::MGF1(const void* Data, int32_t DataSize, int32_t MaskSize) const {
    // The null seed is accepted because Calc returns on a size of 0 before it looks at the
    // pointer.
    return KDF2(Data, DataSize, nullptr, 0, MaskSize);
}

std::string TCryHashClass::MGF1(std::string_view Data, int32_t MaskSize) const {
    return KDF2(Data, std::string_view(), MaskSize);
}

std::string TCryHashClass::KDFx(const void* Data, int32_t DataSize, const void* Seed,
                                int32_t SeedSize, int32_t MaskSize, uint32_t Index) const {
    CheckSize(DataSize);
    CheckSize(SeedSize);
    CheckSize(MaskSize);
    std::string result;
    if (MaskSize == 0) return result;
    THashHolder holder(*this);
    TCryHash& hash = *holder.Hash;
    result.reserve(static_cast<std::size_t>(MaskSize));
    // Each mask byte costs a full hash run over the mask so far, so the work grows with the square
    // of MaskSize. MaskSize itself is not hashed: for the same inputs a shorter mask is a prefix
    // of a longer one.
    for (int32_t i = 0; i < MaskSize; ++i) {
        hash.Init();
        CalcBigEndian32(hash, static_cast<uint32_t>(i));
        hash.Calc(result.data(), static_cast<int32_t>(result.size()));
        CalcBigEndian32(hash, Index);
        // The lengths keep seed and data apart: seed "ab" with data "c" is hashed differently from
        // seed "a" with data "bc".
        CalcBigEndian32(hash, static_cast<uint32_t>(SeedSize));
        hash.Calc(Seed, SeedSize);
        CalcBigEndian32(hash, static_cast<uint32_t>(DataSize));
        hash.Calc(Data, DataSize);
        hash.Done();
        uint8_t folded = 0;
        const uint8_t* digest = hash.Digest();
        for (int32_t k = 0; digest != nullptr && k < DigestSize; ++k) folded ^= digest[k];
        result.push_back(static_cast<char>(folded));
    }
    return result;
}

std::string TCryHashClass::KDFx(std::string_view Data, std::string_view Seed, int32_t MaskSize,
                                uint32_t Index) const {
    return KDFx(Data.data(), static_cast<int32_t>(Data.size()), Seed.data(),
                static_cast<int32_t>(Seed.size()), MaskSize, Index);
}

std::string TCryHashClass::MGFx(const void* Data, int32_t DataSize, int32_t MaskSize,
                                uint32_t Index) const {
    return KDFx(Data, DataSize, nullptr, 0, MaskSize, Index);
}

std::string TCryHashClass::MGFx(std::string_view Data, int32_t MaskSize, uint32_t Index) const {
    return KDFx(Data, std::string_view(), MaskSize, Index);
}

// ---- TCryHash ---------------------------------------------------------------------

TCryHash::~TCryHash() {
    // In this destructor virtual calls already resolve to TCryHash, whose block size is 0, so the
    // wipe has to use the stored FBufferSize and not BlockSize().
    ReleaseBuffer();
    WipeBuffer(FCount, sizeof(FCount));
    FPaddingByte = 0;
}

const TCryHashClass* TCryHash::ClassRef() {
    static const TCryHashClass descriptor{{"TCryHash", &MakeInstance<TCryHash>}, 0, 0};
    return &descriptor;
}

const TCryClass& TCryHash::ClassType() const { return *ClassRef(); }

const TCryHashClass& TCryHash::HashClass() const {
    // Every hash class reports a hash descriptor as its class type.
    return static_cast<const TCryHashClass&>(ClassType());
}

void TCryHash::Init() {
    // Must come before FBufferSize changes, since wiping an unfinished message's block needs the
    // old size. FPaddingByte is not reset and carries over to later messages.
    ReleaseBuffer();
    FBufferIndex = 0;
    FBufferSize = BlockSize();
    if (FBufferSize > 0) FBuffer = std::make_unique<uint8_t[]>(static_cast<std::size_t>(FBufferSize));
    std::memset(FCount, 0, sizeof(FCount));
    ResetDigest();
}

void TCryHash::Calc(const void* Data, int32_t DataSize) {
    // Precedes the pointer and state checks, so an empty part may be null and may even come
    // without Init.
    if (DataSize <= 0) return;
    // A nil buffer with a size is the engine's nil-buffer error, as for the cipher buffers.
    constexpr int32_t ErrorNilBuffer = 10023;
    constexpr int32_t MessageNilPointer = 64980;  // "Nil pointer occured"
    if (Data == nullptr) RaiseQRDError(ErrorNilBuffer, MessageNilPointer);
    if (!FBuffer) RaiseNotInitialized();
    AddBits(DataSize);
    const auto* data = static_cast<const uint8_t*>(Data);
    // Tops up the block left by an earlier call. With 10 bytes pending and 100 arriving at a
    // 64-byte block, 54 complete it, and the remaining 46 become the new pending bytes.
    if (FBufferIndex > 0) {
        const int32_t take = std::min(FBufferSize - FBufferIndex, DataSize);
        std::memcpy(FBuffer.get() + FBufferIndex, data, static_cast<std::size_t>(take));
        FBufferIndex += take;
        data += take;
        DataSize -= take;
        if (FBufferIndex < FBufferSize) return;
        TransformBlock(FBuffer.get());
        FBufferIndex = 0;
    }
    // Whole blocks are transformed straight from the caller's memory, without a copy.
    for (; DataSize >= FBufferSize; DataSize -= FBufferSize, data += FBufferSize) TransformBlock(data);
    // Less than a block remains, so FBufferIndex stays below FBufferSize between calls;
    // FinishDigest needs that free byte for its padding mark.
    if (DataSize > 0) {
        std::memcpy(FBuffer.get(), data, static_cast<std::size_t>(DataSize));
        FBufferIndex = DataSize;
    }
}

void TCryHash::Done() {
    // Writes the padding into the block, so the release must follow it. Afterwards, adding more
    // data needs a new Init.
    FinishDigest();
    ReleaseBuffer();
}

const uint8_t* TCryHash::Digest() { return nullptr; }

std::string TCryHash::DigestStr(const TCryFormatClass* Format) {
    return FormatOrCopy(Format)->Encode(Digest(), DigestSize());
}

void TCryHash::TransformBlock(const uint8_t*) {}

void TCryHash::ResetDigest() {}

void TCryHash::FinishDigest() {}

void TCryHash::AddBits(int32_t DataSize) {
    // One call can add up to 2^34 - 8 bits, so the high half of add goes to the second word.
    // Adding 8 to a low word of 0xFFFFFFF8 leaves 0 and carries 1 into the next.
    uint64_t add = static_cast<uint64_t>(DataSize) * 8;
    uint64_t carry = 0;
    for (uint32_t& word : FCount) {
        const uint64_t sum = uint64_t{word} + (add & 0xFFFFFFFFu) + carry;
        word = static_cast<uint32_t>(sum);
        carry = sum >> 32;
        add >>= 32;
    }
    if (carry != 0) RaiseTooManyBits();
}

void TCryHash::ReleaseBuffer() noexcept {
    if (FBuffer) WipeBuffer(FBuffer.get(), FBufferSize);
    FBuffer.reset();
    FBufferSize = 0;
    FBufferIndex = 0;
}

// ---- THashBaseMD4 -----------------------------------------------------------------

THashBaseMD4::~THashBaseMD4() {
    WipeBuffer(FDigest, sizeof(FDigest));
    WipeBuffer(FDigestBytes, sizeof(FDigestBytes));
}

const TCryHashClass* THashBaseMD4::ClassRef() {
    static const TCryHashClass descriptor{
        {"THashBaseMD4", &MakeInstance<THashBaseMD4>}, MD4DigestSize, MD4BlockSize};
    return &descriptor;
}

const TCryClass& THashBaseMD4::ClassType() const { return *ClassRef(); }

const uint8_t* THashBaseMD4::Digest() {
    // Converts all eight words, of which the first DigestSize bytes count: 16 for RIPEMD-128.
    // Nothing is finished here, so before Done the bytes show the running state. The pointer lives
    // as long as the hash, but a later call rewrites what it points to.
    for (std::size_t i = 0; i < std::size(FDigest); ++i) PutLittleEndian32(FDigestBytes + 4 * i, FDigest[i]);
    return FDigestBytes;
}

void THashBaseMD4::ResetDigest() {
    // Leaves no word of an earlier message in the part of FDigest that the 128-bit start state
    // does not reach.
    std::memset(FDigest, 0, sizeof(FDigest));
    std::copy(std::begin(common::RipeMD::InitialState128), std::end(common::RipeMD::InitialState128),
              FDigest);
}

void THashBaseMD4::FinishDigest() {
    if (!FBuffer) RaiseNotInitialized();
    // The length field holds 64 bits, so a message of 2^64 bits or more is refused before the
    // block is touched.
    for (std::size_t i = 2; i < std::size(FCount); ++i)
        if (FCount[i] != 0) RaiseTooManyBits();
    uint8_t* block = FBuffer.get();
    block[FBufferIndex++] = FPaddingByte != 0 ? FPaddingByte : DefaultPaddingByte;
    // With 55 bytes pending, the mark makes 56 and the 8-byte length just fits. With 56 it makes
    // 57, so this block is zero-filled and transformed, and the length goes into one more block.
    if (FBufferSize - FBufferIndex < LengthFieldSize) {
        std::memset(block + FBufferIndex, 0, static_cast<std::size_t>(FBufferSize - FBufferIndex));
        TransformBlock(block);
        FBufferIndex = 0;
    }
    const int32_t lengthAt = FBufferSize - LengthFieldSize;
    // The buffer can still hold bytes of earlier blocks; without the zeros the digest would depend
    // on them.
    std::memset(block + FBufferIndex, 0, static_cast<std::size_t>(lengthAt - FBufferIndex));
    // The 3-byte message "abc" stores 24 here, as the bytes 18 00 00 00 in hex, and 0 in the upper
    // word.
    PutLittleEndian32(block + lengthAt, FCount[0]);
    PutLittleEndian32(block + lengthAt + 4, FCount[1]);
    TransformBlock(block);
}

// ---- THash_RipeMD128 --------------------------------------------------------------

const TCryHashClass* THash_RipeMD128::ClassRef() {
    static const TCryHashClass descriptor{
        {"THash_RipeMD128", &MakeInstance<THash_RipeMD128>}, MD4DigestSize, MD4BlockSize};
    return &descriptor;
}

const TCryClass& THash_RipeMD128::ClassType() const { return *ClassRef(); }

void THash_RipeMD128::TransformBlock(const uint8_t* Block) {
    // Updates the chaining state in place. The start state comes from the inherited ResetDigest,
    // which already loads the RIPEMD-128 values.
    common::RipeMD::Compress128(FDigest, Block);
}

// ---- THash_RipeMD256 --------------------------------------------------------------

const TCryHashClass* THash_RipeMD256::ClassRef() {
    // The 32 bytes are all eight words of FDigest, so the inherited Digest serves unchanged.
    static const TCryHashClass descriptor{
        {"THash_RipeMD256", &MakeInstance<THash_RipeMD256>}, 32, MD4BlockSize};
    return &descriptor;
}

const TCryClass& THash_RipeMD256::ClassType() const { return *ClassRef(); }

void THash_RipeMD256::TransformBlock(const uint8_t* Block) {
    common::RipeMD::Compress256(FDigest, Block);
}

void THash_RipeMD256::ResetDigest() {
    // The eight start words fill FDigest completely, so no clearing is needed first.
    std::copy(std::begin(common::RipeMD::InitialState256), std::end(common::RipeMD::InitialState256),
              FDigest);
}

}  // namespace qrd
