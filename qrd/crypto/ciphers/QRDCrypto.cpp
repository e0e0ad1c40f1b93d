/*
 * Enciphers and deciphers buffers in place from one parameter record, and manages the lifetime of
 * the secrets in that record. Both directions meet in Process, which checks the parameters, then
 * obtains a keyed cipher and runs it over the buffer. The cipher is either built for the call or
 * taken from the calling thread's kept one, which is reused while the record compares equal to the
 * one that keyed it. The record's copy, move and clear operations wipe old secrets, and the kept
 * cipher depends on them when it is replaced or released.
 */
#include "qrd/crypto/ciphers/QRDCrypto.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os/Random.h"
#include "platform/text/Errors.h"
#include "qrd/crypto/ciphers/QRDCryCiphers.h"
#include "qrd/crypto/ciphers/QRDCryHash.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

// ---- Parameter records --------------------------------------------------------

TQRDCryptoKey::~TQRDCryptoKey() {
    // The whole array is wiped, not just the first KeySize bytes, since a longer key may have been
    // stored there earlier.
    WipeBuffer(Key.data(), static_cast<std::ptrdiff_t>(Key.size()));
    KeySize = 0;
}

TQRDCryptoInfo::TQRDCryptoInfo(const TQRDCryptoInfo& other)
    : KeyInfo(other.KeyInfo),
      InitVector(other.InitVector),
      InitVectorSize(other.InitVectorSize),
      Password(other.Password),
      CryptoAlgorithm(other.CryptoAlgorithm),
      CryptoMode(other.CryptoMode),
      UseInitVector(other.UseInitVector) {}

// Starts from an empty record and leaves the work to move assignment, so the source ends up
// cleared here too.
TQRDCryptoInfo::TQRDCryptoInfo(TQRDCryptoInfo&& other) noexcept : TQRDCryptoInfo() {
    *this = std::move(other);
}

TQRDCryptoInfo& TQRDCryptoInfo::operator=(const TQRDCryptoInfo& other) {
    // Without this test, assigning a record to itself would wipe the password before it is copied.
    if (this == &other) return *this;
    // The old password's storage is wiped before it can be released.
    WipeByteString(Password);
    KeyInfo = other.KeyInfo;
    InitVector = other.InitVector;
    InitVectorSize = other.InitVectorSize;
    Password = other.Password;
    CryptoAlgorithm = other.CryptoAlgorithm;
    CryptoMode = other.CryptoMode;
    UseInitVector = other.UseInitVector;
    return *this;
}

TQRDCryptoInfo& TQRDCryptoInfo::operator=(TQRDCryptoInfo&& other) noexcept {
    if (this == &other) return *this;
    WipeByteString(Password);
    // The key has no move operation, so this copies its bytes; the source's own bytes go when it
    // is cleared at the end.
    KeyInfo = other.KeyInfo;
    InitVector = other.InitVector;
    InitVectorSize = other.InitVectorSize;
    // Swapping leaves the wiped, empty storage with the source, which is then
    // cleared as a whole: no copy of a secret stays behind in it.
    Password.swap(other.Password);
    CryptoAlgorithm = other.CryptoAlgorithm;
    CryptoMode = other.CryptoMode;
    UseInitVector = other.UseInitVector;
    other.Clear();
    return *this;
}

TQRDCryptoInfo::~TQRDCryptoInfo() { Clear(); }

// The view must not point into this record's own password, because those bytes are wiped before
// the new value is read.
void TQRDCryptoInfo::SetPassword(std::string_view value) {
    WipeByteString(Password);
    Password.assign(value);
}

void TQRDCryptoInfo::Clear() noexcept {
    WipeBuffer(KeyInfo.Key.data(), static_cast<std::ptrdiff_t>(KeyInfo.Key.size()));
    KeyInfo.KeySize = 0;
    WipeBuffer(InitVector.data(), static_cast<std::ptrdiff_t>(InitVector.size()));
    InitVectorSize = 0;
    WipeByteString(Password);
    CryptoAlgorithm = craNone;
    CryptoMode = qcmCTS;
    UseInitVector = false;
}

namespace {

// Equality of secret bytes without an early exit.
bool SameBytes(const void* a, const void* b, std::size_t size) noexcept {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(x[i] ^ y[i]);
    return difference == 0;
}

}  // namespace

// Sizes and choices are compared first and may stop early, but the key and vector bytes are
// compared in full whatever the outcome so far. Bytes beyond KeySize or InitVectorSize count as
// well, so a difference there makes Process key a new cipher.
bool TQRDCryptoInfo::SameAs(const TQRDCryptoInfo& other) const noexcept {
    bool same = CryptoAlgorithm == other.CryptoAlgorithm && CryptoMode == other.CryptoMode &&
                UseInitVector == other.UseInitVector && InitVectorSize == other.InitVectorSize &&
                KeyInfo.KeySize == other.KeyInfo.KeySize && Password.size() == other.Password.size();
    // The byte comparison stands on the left of the "and" so that it runs even when the records
    // are already known to differ.
    same = SameBytes(KeyInfo.Key.data(), other.KeyInfo.Key.data(), KeyInfo.Key.size()) && same;
    same = SameBytes(InitVector.data(), other.InitVector.data(), InitVector.size()) && same;
    // Equal lengths are part of the earlier result, so this test also keeps the loop from reading
    // past the shorter password.
    if (same) same = SameBytes(Password.data(), other.Password.data(), Password.size());
    return same;
}

namespace QRDCrypto {

namespace {

constexpr int32_t ErrorUnknownAlgorithm = 10027;
constexpr int32_t ErrorUnknownMode = 10028;
constexpr int32_t ErrorKeySize = 10021;
constexpr int32_t ErrorInitVectorSize = 10022;
constexpr int32_t ErrorEncryptNilBuffer = 10023;
constexpr int32_t ErrorDecryptNilBuffer = 10024;

constexpr int32_t MessageUnknownMode = 65047;
constexpr int32_t MessageUnknownAlgorithm = 65048;
constexpr int32_t MessageKeySize = 65045;
constexpr int32_t MessageInitVectorSize = 64865;
constexpr int32_t MessageNilPointer = 64980;  // "Nil pointer occured"

// A vector beyond this many bytes reaches the key schedule of the 8-byte-block
// ciphers (three blocks: vector, feedback, scratch).
constexpr int32_t EightByteBlockVectorLimit = 24;

constexpr uint8_t VectorFiller = 0xFF;

// The library mode of each engine mode; the 8-bit CFS choice runs 8-bit OFB.
constexpr TCipherMode LibraryModes[] = {cmCTSx, cmCBCx, cmCFBx, cmOFBx, cmCFSx,
                                        cmECBx, cmCFB8, cmOFB8, cmOFB8};

// The 128 and 256 choices of a cipher share one class. They differ in the digest taken from a
// password; with a raw key, its KeySize decides. The default branch stands for choice 12, because
// Process returns early on 0 and CheckParameters refuses anything above 12.
const TCryCipherClass* CipherClassOf(uint8_t algorithm) {
    switch (algorithm) {
        case craRijndael_128:
        case craRijndael_256: return TCipher_Rijndael::ClassRef();
        case craBlowfish: return TCipher_Blowfish::ClassRef();
        case craTwofish_128:
        case craTwofish_256: return TCipher_Twofish::ClassRef();
        case craSquare: return TCipher_Square::ClassRef();
        case craDES_Single_8: return TCipher_1DES::ClassRef();
        case craDES_Double_8: return TCipher_2DES::ClassRef();
        case craDES_Double_16: return TCipher_2DDES::ClassRef();
        case craDES_Triple_8: return TCipher_3DES::ClassRef();
        case craDES_Triple_16: return TCipher_3DDES::ClassRef();
        default: return TCipher_3TDES::ClassRef();
    }
}

// RIPEMD-128 yields 16 bytes and RIPEMD-256 yields 32, and that digest length becomes the key
// length given to the cipher.
const TCryHashClass* DigestClassOf(uint8_t algorithm) {
    if (algorithm == craRijndael_128 || algorithm == craTwofish_128) return THash_RipeMD128::ClassRef();
    return THash_RipeMD256::ClassRef();
}

bool DeciphersWithInverse(uint8_t mode) { return mode == qcmCTS || mode == qcmCBC || mode == qcmECB; }

bool IsEightByteDES(uint8_t algorithm) {
    return algorithm == craDES_Single_8 || algorithm == craDES_Double_8 || algorithm == craDES_Triple_8;
}

// Every refusal that depends on the parameters alone, in the order the
// callers see them; nothing is allocated yet and the buffer is untouched.
void CheckParameters(const TQRDCryptoInfo& info, int32_t size) {
    if (info.CryptoAlgorithm > craDES_Triple_24)
        RaiseQRDError(ErrorUnknownAlgorithm, MessageUnknownAlgorithm, {int32_t{info.CryptoAlgorithm}});
    if (info.CryptoMode > qcmCFS8)
        RaiseQRDError(ErrorUnknownMode, MessageUnknownMode, {int32_t{info.CryptoMode}});
    if (size < 0) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    // The raw key size matters only without a password, since a password takes precedence over the
    // key. The error carries 57, the first size refused.
    if (info.Password.empty() && info.KeyInfo.KeySize > QRDCryptoMaxKeySize)
        RaiseQRDError(ErrorKeySize, MessageKeySize,
                      {int32_t{info.KeyInfo.KeySize}, QRDCryptoMaxKeySize + 1});
    if (!info.UseInitVector) return;
    const int32_t vectorSize = info.InitVectorSize;
    if (vectorSize > QRDCryptoMaxInitVectorSize)
        RaiseQRDError(ErrorInitVectorSize, MessageInitVectorSize,
                      {vectorSize, QRDCryptoMaxInitVectorSize + 1});
    // A DES choice with 8-byte blocks in CBC mode accepts a 24-byte vector and refuses one of 25,
    // while in CFB mode the general limit of 32 applies.
    if (vectorSize > EightByteBlockVectorLimit && IsEightByteDES(info.CryptoAlgorithm) &&
        DeciphersWithInverse(info.CryptoMode))
        RaiseQRDError(ErrorInitVectorSize, MessageInitVectorSize,
                      {vectorSize, EightByteBlockVectorLimit + 1});
}

// The raw digest of the password, wiped when it leaves scope.
struct PasswordDigest {
    std::array<uint8_t, 32> Bytes{};
    int32_t Size = 0;

    PasswordDigest(const std::string& password, const TCryHashClass& hashClass) {
        std::unique_ptr<TCryHash> hash = hashClass.CreateHash();
        hash->Init();
        hash->Calc(password.data(), static_cast<int32_t>(password.size()));
        hash->Done();
        Size = hash->DigestSize();
        // The digest is copied out because the hash object that owns it is destroyed when the
        // constructor ends. The array has room for 32 bytes, the longest digest that DigestClassOf
        // can select.
        std::memcpy(Bytes.data(), hash->Digest(), static_cast<std::size_t>(Size));
    }
    PasswordDigest(const PasswordDigest&) = delete;
    PasswordDigest& operator=(const PasswordDigest&) = delete;
    ~PasswordDigest() { WipeBuffer(Bytes.data(), static_cast<std::ptrdiff_t>(Bytes.size())); }
};

// A cipher of the choice, in the engine mode's library mode, keyed and with
// its vector set as the parameters say.
std::unique_ptr<TCryCipher> MakeKeyedCipher(const TQRDCryptoInfo& info) {
    std::unique_ptr<TCryCipher> cipher = CipherClassOf(info.CryptoAlgorithm)->CreateCipher();
    // The table is indexed without a check here, so CheckParameters must have refused modes above
    // 8 beforehand.
    cipher->SetMode(LibraryModes[info.CryptoMode]);
    // With UseInitVector off, the cipher gets a null vector of size 0, whatever bytes InitVector
    // still holds.
    const void* vector = info.UseInitVector ? info.InitVector.data() : nullptr;
    const int32_t vectorSize = info.UseInitVector ? int32_t{info.InitVectorSize} : 0;
    if (!info.Password.empty()) {
        const PasswordDigest digest(info.Password, *DigestClassOf(info.CryptoAlgorithm));
        cipher->Init(digest.Bytes.data(), digest.Size, vector, vectorSize, VectorFiller);
    } else {
        cipher->Init(info.KeyInfo.Key.data(), info.KeyInfo.KeySize, vector, vectorSize, VectorFiller);
    }
    return cipher;
}

// One switch for all threads, whereas the kept ciphers are separate for each thread.
std::atomic<bool> KeepCipherEnabled{true};

// The calling thread's last keyed cipher and the parameters that keyed it.
// Both wipe themselves when replaced and when the thread ends.
struct KeptCipher {
    std::unique_ptr<TCryCipher> Cipher;
    TQRDCryptoInfo Info;

    void Release() noexcept {
        Cipher.reset();
        Info.Clear();
    }
};

// Each thread has its own instance, so its cipher and parameters are used without a lock.
KeptCipher& ThreadKeptCipher() {
    thread_local KeptCipher kept;
    return kept;
}

void Process(const TQRDCryptoInfo& info, void* buffer, int32_t size, bool encrypt) {
    // Choice 0 returns ahead of all checks, so even a negative size or a null buffer passes
    // without an error.
    if (info.CryptoAlgorithm == craNone) return;
    // Set before the checks, so a call that is then refused has raised the flag as well.
    EncryptionInUse.store(true);
    CheckParameters(info, size);
    // A null buffer is accepted when the size is 0.
    if (buffer == nullptr && size > 0)
        RaiseQRDError(encrypt ? ErrorEncryptNilBuffer : ErrorDecryptNilBuffer, MessageNilPointer);

    auto run = [&info, buffer, size, encrypt](TCryCipher& cipher) {
        const int32_t blockSize = cipher.Context().BlockSize;
        // With 16-byte blocks, 20 bytes leave a tail of 4 and take the path through the copy,
        // while 32 bytes are coded directly in the buffer.
        if (info.CryptoMode == qcmECB && blockSize > 1 && size % blockSize != 0) {
            // ECB refuses a tail only after it has coded the whole blocks before
            // it, so such a call runs on a copy: the refusal then leaves the
            // caller's buffer as it was.
            std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
            // A destructor does the wiping so that the copy is also cleared when the cipher
            // throws.
            struct WipeOnExit {
                std::vector<uint8_t>& Bytes;
                ~WipeOnExit() { WipeBuffer(Bytes.data(), static_cast<std::ptrdiff_t>(Bytes.size())); }
            } wipe{copy};
            if (encrypt) cipher.Encode(copy.data(), copy.data(), size);
            else cipher.Decode(copy.data(), copy.data(), size);
            // Reached only if the cipher accepted the tail; an exception skips it and the caller's
            // bytes stay as they were.
            std::memcpy(buffer, copy.data(), copy.size());
            return;
        }
        if (encrypt) cipher.Encode(buffer, buffer, size);
        else cipher.Decode(buffer, buffer, size);
    };

    if (!KeepCipherEnabled.load(std::memory_order_relaxed)) {
        // SetKeepCipher can wipe only its own thread's cipher. Any other thread drops the one it
        // still holds here, on its next call that passes the checks.
        ReleaseKeptCipher();
        std::unique_ptr<TCryCipher> cipher = MakeKeyedCipher(info);
        run(*cipher);
        return;
    }
    KeptCipher& kept = ThreadKeptCipher();
    if (kept.Cipher != nullptr && kept.Info.SameAs(info)) {
        // Back to the state right after keying: chaining from the vector.
        kept.Cipher->Done();
    } else {
        // Releasing first leaves the cipher pointer null, so if keying throws, the next call finds
        // nothing to reuse and builds a new cipher.
        kept.Release();
        kept.Info = info;
        kept.Cipher = MakeKeyedCipher(info);
    }
    // An error thrown here leaves the cipher kept; a later call with equal parameters resets it
    // through Done before using it.
    run(*kept.Cipher);
}

}  // namespace

void EncryptBuffer(const TQRDCryptoInfo& cryptoInfo, void* buffer, int32_t size) {
    Process(cryptoInfo, buffer, size, true);
}

void DecryptBuffer(const TQRDCryptoInfo& cryptoInfo, void* buffer, int32_t size) {
    Process(cryptoInfo, buffer, size, false);
}

uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size) {
    if (size < 0) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    // The qualifier is needed: a plain call would find this function itself and recurse.
    return qrd::UpdateCRC32(crc, buffer, int64_t{size});
}

void FillRandomBytes(void* buffer, int32_t size) {
    // Stops negative sizes before the cast, which would turn them into huge unsigned counts.
    if (size <= 0) return;
    platform::RandomBytes(buffer, static_cast<std::size_t>(size));
}

void SetKeepCipher(bool keep) noexcept {
    // The switch is stored before the release, so later calls on this thread build a cipher for
    // each use and keep none.
    KeepCipherEnabled.store(keep);
    if (!keep) ReleaseKeptCipher();
}

bool KeepCipher() noexcept { return KeepCipherEnabled.load(); }

void ReleaseKeptCipher() noexcept { ThreadKeptCipher().Release(); }

}  // namespace QRDCrypto

}  // namespace qrd
