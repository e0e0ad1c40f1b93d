/*
 * Enciphers and deciphers buffers in place with a cipher that each thread keeps between calls,
 * because keying is repeated only when the parameters change. A call checks its parameters, takes
 * the thread's slot under its lock, then either resets the kept cipher or builds and keys a new
 * one, and finally runs it over the buffer. The slots are listed in a process-wide registry,
 * through which shut-down can wipe them from another thread. Random bytes come from a replaceable
 * source, and records holding secrets wipe their own storage.
 */
#include "qr4/crypto/ciphers/QR4Crypto.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/Random.h"
#include "platform/text/Errors.h"
#include "qr4/crypto/ciphers/QR4Cipher1.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/crypto/ciphers/QR4Hash.h"
#include "qr4/foundation/QR4Messages.h"

namespace qr4 {
namespace {

void WipeBytes(void* data, size_t size) noexcept {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
    // store when the memory is about to be released.
    volatile auto* p = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void WipeText(std::string& s) noexcept {
    // The wipe has to come before clear(), which sets the size to 0 and would leave nothing to
    // overwrite.
    WipeBytes(s.data(), s.size());
    s.clear();
}

// Equality of secret bytes without an early exit.
bool SameBytes(const void* a, const void* b, size_t size) noexcept {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    // Differences are gathered with OR, so one unequal byte anywhere leaves a nonzero result and
    // the loop still runs to the end.
    for (size_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(x[i] ^ y[i]);
    return difference == 0;
}

}  // namespace

// ---- Parameter records --------------------------------------------------------------

TQR4CryptoKey::~TQR4CryptoKey() {
    WipeBytes(Key.data(), Key.size());
    KeySize = 0;
}

TQR4CryptoInfo::TQR4CryptoInfo(const TQR4CryptoInfo& other)
    : KeyInfo(other.KeyInfo),
      InitVector(other.InitVector),
      Password(other.Password),
      CryptoAlgorithm(other.CryptoAlgorithm),
      CryptoMode(other.CryptoMode),
      UseInitVector(other.UseInitVector) {}

TQR4CryptoInfo& TQR4CryptoInfo::operator=(const TQR4CryptoInfo& other) {
    // Without this test, self-assignment would wipe the password that is about to be copied.
    if (this == &other) return *this;
    // The old password's storage is wiped before it can be released.
    WipeText(Password);
    KeyInfo = other.KeyInfo;
    InitVector = other.InitVector;
    Password = other.Password;
    CryptoAlgorithm = other.CryptoAlgorithm;
    CryptoMode = other.CryptoMode;
    UseInitVector = other.UseInitVector;
    return *this;
}

TQR4CryptoInfo::~TQR4CryptoInfo() { Clear(); }

void TQR4CryptoInfo::SetPassword(std::string_view Value) {
    WipeText(Password);
    Password.assign(Value);
}

void TQR4CryptoInfo::Clear() noexcept {
    WipeBytes(KeyInfo.Key.data(), KeyInfo.Key.size());
    KeyInfo.KeySize = 0;
    WipeBytes(InitVector.data(), InitVector.size());
    WipeText(Password);
    // With no algorithm chosen, a cleared record makes Process return at once instead of running
    // with an empty key.
    CryptoAlgorithm = craNone;
    CryptoMode = qcmCTS;
    UseInitVector = false;
}

bool TQR4CryptoInfo::SameAs(const TQR4CryptoInfo& other) const noexcept {
    bool same = CryptoAlgorithm == other.CryptoAlgorithm && CryptoMode == other.CryptoMode &&
                UseInitVector == other.UseInitVector && KeyInfo.KeySize == other.KeyInfo.KeySize &&
                Password.size() == other.Password.size();
    // SameBytes stands to the left of && so that it runs even when an earlier field already
    // differs.
    same = SameBytes(KeyInfo.Key.data(), other.KeyInfo.Key.data(), KeyInfo.Key.size()) && same;
    same = SameBytes(InitVector.data(), other.InitVector.data(), InitVector.size()) && same;
    // Reached only with equal password sizes, so the comparison stays inside both strings.
    if (same) same = SameBytes(Password.data(), other.Password.data(), Password.size());
    return same;
}

namespace QR4Crypto {
namespace {

constexpr int32_t MessageUnknownMode = 64490;
constexpr int32_t MessageUnknownAlgorithm = 64491;
constexpr int32_t MessageNilPointer = 64424;  // "Nil pointer occured"
constexpr uint8_t ECBMode = 4;

// The cipher class of a choice 1..12.
const TCipherClass& CipherClassOf(uint8_t algorithm) {
    // The default branch serves choice 12, but would also take 0 or anything above 12. Callers
    // must rule those out first: Process returns on 0, and CheckParameters refuses larger values
    // before it asks for the class.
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

// Every refusal that depends on the parameters and the size alone; the buffer is
// untouched and no cipher exists yet.
void CheckParameters(const TQR4CryptoInfo& info, int32_t size, bool encrypt) {
    if (info.CryptoAlgorithm > craDES_Triple_24)
        RaiseQR4Error(encrypt ? ErrorEncryptUnknownAlgorithm : ErrorDecryptUnknownAlgorithm,
                      MessageUnknownAlgorithm, {int32_t{info.CryptoAlgorithm}});
    if (info.CryptoMode > ECBMode)
        RaiseQR4Error(encrypt ? ErrorEncryptUnknownMode : ErrorDecryptUnknownMode, MessageUnknownMode,
                      {int32_t{info.CryptoMode}});
    // Modes 0 to 3 accept any size; only ECB needs whole blocks. With a block of 8, a size of 24
    // passes, while 20 leaves 4 bytes over and is refused.
    if (info.CryptoMode != ECBMode || size <= 0) return;
    const int32_t block = CipherClassOf(info.CryptoAlgorithm).BufSize;
    if (size % block == 0) return;
    if (encrypt)
        RaiseQR4Error(ErrorEncryptPartialBlock, QR4MessageCryptoCannotEncipher,
                      {int32_t{info.CryptoMode}, size, block});
    RaiseQR4Error(ErrorDecryptPartialBlock, QR4MessageCryptoUnreadable, {int32_t{info.CryptoMode}, size, block});
}

// A cipher of the choice in the chosen mode, keyed from the password or the raw key,
// with the vector the parameters give.
TRef<TCipher> MakeKeyedCipher(const TQR4CryptoInfo& info) {
    TRef<TCipher> cipher = CipherClassOf(info.CryptoAlgorithm).Create();
    // The 128 and 256 choices of these two ciphers share one class, so the hash set here is what
    // separates them when a password is used. It must be in place before InitKey.
    if (info.CryptoAlgorithm == craRijndael_128 || info.CryptoAlgorithm == craTwofish_128)
        cipher->SetHashClass(THash_RipeMD128::Class());
    // The cast relies on CheckParameters having limited the mode to 0..4.
    cipher->SetMode(static_cast<TCipherMode>(info.CryptoMode));
    // Init fills the cipher's own vector with 0xFF first; handing that vector back
    // keeps it unchanged (not enciphered).
    const void* vector = info.UseInitVector ? static_cast<const void*>(info.InitVector.data())
                                            : static_cast<const void*>(cipher->Vector());
    if (!info.Password.empty())
        cipher->InitKey(info.Password, vector);
    else
        cipher->Init(info.KeyInfo.Key.data(), info.KeyInfo.KeySize, vector);
    return cipher;
}

// One thread's kept cipher. Its lock is only ever contended by a shut-down.
struct KeptCipher {
    std::mutex Lock;
    TRef<TCipher> Cipher;
    TQR4CryptoInfo Info;

    // Freeing the cipher wipes its key schedule, vector and feedback.
    void Release() noexcept {
        // Cipher and Info go together, so Info never describes a cipher that is gone. The caller
        // must hold Lock.
        Cipher = nullptr;
        Info.Clear();
    }
};

// The kept ciphers of every live thread (never destroyed, so thread exits during
// process exit still find it).
struct KeptRegistry {
    std::mutex Lock;
    std::vector<KeptCipher*> Items;
};

KeptRegistry& Registry() {
    static KeptRegistry* registry = new KeptRegistry;
    return *registry;
}

// Ties a kept cipher to its thread's lifetime. The registry stores the address of Kept, so the
// slot has to stay where it was constructed until its destructor has removed that address.
struct ThreadSlot {
    KeptCipher Kept;
    ThreadSlot() {
        KeptRegistry& r = Registry();
        std::lock_guard guard(r.Lock);
        r.Items.push_back(&Kept);
    }
    ~ThreadSlot() {
        {
            // Leaving the registry comes first. A running ReleaseAllCiphers holds this lock for
            // its whole walk, so once the entry is erased no other thread can reach Kept, and it
            // can be destroyed.
            KeptRegistry& r = Registry();
            std::lock_guard guard(r.Lock);
            r.Items.erase(std::remove(r.Items.begin(), r.Items.end(), &Kept), r.Items.end());
        }
        std::lock_guard guard(Kept.Lock);
        Kept.Release();
    }
};

KeptCipher& ThreadKept() {
    // Built on the thread's first use, which is also when the slot enters the registry.
    thread_local ThreadSlot slot;
    return slot.Kept;
}

void Process(const TQR4CryptoInfo& info, void* buffer, int32_t size, bool encrypt) {
    // Choice 0 leaves before the checks, so its mode, buffer and size are not examined.
    if (info.CryptoAlgorithm == craNone) return;
    CheckParameters(info, size, encrypt);
    if (buffer == nullptr && size > 0)
        RaiseQR4Error(encrypt ? ErrorEncryptNilBuffer : ErrorDecryptNilBuffer, MessageNilPointer);
    // Comes after the checks, so bad parameters raise an error even for an empty buffer.
    if (size <= 0) return;
    KeptCipher& kept = ThreadKept();
    std::lock_guard guard(kept.Lock);
    if (kept.Cipher && kept.Info.SameAs(info)) {
        // Back to the state right after keying: the feedback restarts from the vector.
        kept.Cipher->Done();
    } else {
        // The slot is emptied before the new cipher is made, and Cipher is set last. If keying or
        // copying the parameters throws, Cipher stays null and the next call keys afresh instead
        // of matching a half-filled slot.
        kept.Release();
        TRef<TCipher> cipher = MakeKeyedCipher(info);
        kept.Info = info;
        kept.Cipher = cipher;
    }
    if (encrypt)
        kept.Cipher->EncodeBuffer(buffer, buffer, size);
    else
        kept.Cipher->DecodeBuffer(buffer, buffer, size);
}

void SystemRandomBytes(void* buffer, size_t size) { platform::RandomBytes(buffer, size); }

std::atomic<TRandomBytesSource> RandomSource{&SystemRandomBytes};

}  // namespace

void EncryptBuffer(const TQR4CryptoInfo& CryptoInfo, void* Buffer, int32_t Size) {
    Process(CryptoInfo, Buffer, Size, true);
}

void DecryptBuffer(const TQR4CryptoInfo& CryptoInfo, void* Buffer, int32_t Size) {
    Process(CryptoInfo, Buffer, Size, false);
}

uint32_t UpdateCRC32(uint32_t CRC, const void* Buffer, int32_t Size) {
    // Stricter than the routine it calls, which returns CRC unchanged for a negative size.
    if (Size < 0) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return qr4::UpdateCRC32(CRC, Buffer, Size);
}

void FillRandomBytes(void* Buffer, int32_t Size) {
    if (Buffer == nullptr || Size <= 0) return;
    RandomSource.load()(Buffer, static_cast<size_t>(Size));
}

void RandomText(int32_t Count, std::string& Text) {
    // The old text is wiped even when Count asks for no new one.
    WipeText(Text);
    if (Count <= 0) return;
    Text.reserve(static_cast<size_t>(Count));
    uint8_t pool[256];
    // Each round yields at most 256 characters, so a Count of 300 takes at least two. Bytes 0..254
    // become codes 1..255; 255 plus one would wrap to the excluded code 0.
    while (Text.size() < static_cast<size_t>(Count)) {
        FillRandomBytes(pool, sizeof pool);
        // 255 is dropped, so the codes 1..255 come out equally often.
        for (uint8_t b : pool)
            if (b != 255 && Text.size() < static_cast<size_t>(Count)) Text.push_back(static_cast<char>(b + 1));
    }
    // The pool still holds the bytes the text was made from.
    WipeBytes(pool, sizeof pool);
}

void ReleaseThreadCipher() noexcept {
    // A thread that has not used a cipher yet gets an empty slot here, and releasing it is
    // harmless.
    KeptCipher& kept = ThreadKept();
    std::lock_guard guard(kept.Lock);
    kept.Release();
}

void ReleaseAllCiphers() noexcept {
    KeptRegistry& r = Registry();
    // Locks are taken registry first, then slot. Code holding a slot's lock must not take the
    // registry lock, or the two could deadlock.
    std::lock_guard guard(r.Lock);
    for (KeptCipher* kept : r.Items) {
        // Waits for a call in progress on that thread to finish. The slot stays registered, and
        // the thread's next call keys a new cipher.
        std::lock_guard keptGuard(kept->Lock);
        kept->Release();
    }
}

TRandomBytesSource SetRandomBytesSource(TRandomBytesSource Source) noexcept {
    // The exchange is atomic, so a concurrent FillRandomBytes sees either the old source or the
    // new one.
    return RandomSource.exchange(Source != nullptr ? Source : &SystemRandomBytes);
}

}  // namespace QR4Crypto

void QR4CryptoStartUp() {}

void QR4CryptoShutDown() { QR4Crypto::ReleaseAllCiphers(); }

}  // namespace qr4
