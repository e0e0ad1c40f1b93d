/*
 * Runs the hash classes through their class records: a record creates an object, takes it through
 * Init, Calc and Done in that order and returns the digest as text. The THash versions of Init and
 * Done are the hooks at which a protection changes the digest in place, either keying the start
 * values or scrambling the result. A hash is itself a protection too, and ProcessData then uses
 * its running digest to overwrite or XOR a caller's buffer. A registry behind one mutex lists the
 * classes with a name and a kind; QR4HashStartUp fills it and QR4HashShutDown empties it.
 */
#include "qr4/crypto/ciphers/QR4Hash.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4HashAnswers.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {
namespace {

constexpr int32_t StreamChunkSize = 4096;

// Gives each class record a plain function pointer as its factory. The object comes back as a raw
// pointer, which CalcBuffer and CalcStream put into a TRef at once so that it is released on
// errors too.
template <class T>
THash* CreateHash(TProtection* AProtection) {
    return new T(AProtection);
}

// Overwrites bytes with 0xAA, 0x55 and 0x00 in turn; the writes are not optimised away.
void WipeBytes(void* data, size_t size) {
    volatile auto* p = static_cast<volatile uint8_t*>(data);
    for (uint8_t value : {uint8_t{0xAA}, uint8_t{0x55}, uint8_t{0x00}})
        for (size_t i = 0; i < size; ++i) p[i] = value;
}

// Cuts control characters as well as spaces at both ends. The unsigned cast keeps bytes from 0x80
// up from turning negative and counting as blank. Text that is all blank becomes empty, which
// RegisterHashClass takes as "no name given".
std::string TrimBlank(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return std::string(text.substr(first, last - first));
}

std::mutex RegistryLock;
// The list is built on first use, so a call made while other static objects are still being set up
// finds it ready.
std::vector<THashRegistryEntry>& Registry() {
    static std::vector<THashRegistryEntry> registry;
    return registry;
}

}  // namespace

const uint8_t HashTestBuffer[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                    0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                    0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// ---- Class records ---------------------------------------------------------------

namespace {
using namespace hash_answers;
// The records repeat the C++ inheritance through their Parent pointers, so each parent stands
// above its children. A new class needs its record here, its QR4_HASH_CLASS line below and, to be
// listed, a row in QR4HashStartUp.
constexpr THashClassRec HashRec{"THash", nullptr, 0, &CreateHash<THash>, HashTestBuffer};
constexpr THashClassRec MD4Rec{"THash_MD4", &HashRec, 16, &CreateHash<THash_MD4>, MD4Answer};
constexpr THashClassRec MD5Rec{"THash_MD5", &MD4Rec, 16, &CreateHash<THash_MD5>, MD5Answer};
constexpr THashClassRec RipeMD128Rec{"THash_RipeMD128", &MD4Rec, 16, &CreateHash<THash_RipeMD128>,
                                     RipeMD128Answer};
constexpr THashClassRec RipeMD160Rec{"THash_RipeMD160", &MD4Rec, 20, &CreateHash<THash_RipeMD160>,
                                     RipeMD160Answer};
constexpr THashClassRec RipeMD256Rec{"THash_RipeMD256", &MD4Rec, 32, &CreateHash<THash_RipeMD256>,
                                     RipeMD256Answer};
constexpr THashClassRec RipeMD320Rec{"THash_RipeMD320", &MD4Rec, 40, &CreateHash<THash_RipeMD320>,
                                     RipeMD320Answer};
constexpr THashClassRec SHARec{"THash_SHA", &RipeMD160Rec, 20, &CreateHash<THash_SHA>, SHAAnswer};
constexpr THashClassRec SHA1Rec{"THash_SHA1", &SHARec, 20, &CreateHash<THash_SHA1>, SHA1Answer};
constexpr THashClassRec SquareRec{"THash_Square", &HashRec, 16, &CreateHash<THash_Square>, SquareAnswer};
constexpr THashClassRec ChecksumRec{"TChecksum", &HashRec, 0, &CreateHash<TChecksum>, HashTestBuffer};
constexpr THashClassRec XOR16Rec{"THash_XOR16", &ChecksumRec, 2, &CreateHash<THash_XOR16>, XOR16Answer};
constexpr THashClassRec XOR32Rec{"THash_XOR32", &ChecksumRec, 4, &CreateHash<THash_XOR32>, XOR32Answer};
constexpr THashClassRec CRC32Rec{"THash_CRC32", &XOR32Rec, 4, &CreateHash<THash_CRC32>, CRC32Answer};
constexpr THashClassRec CRC16CCITTRec{"THash_CRC16_CCITT", &XOR16Rec, 2, &CreateHash<THash_CRC16_CCITT>,
                                      CRC16CCITTAnswer};
constexpr THashClassRec CRC16StandardRec{"Thash_CRC16_Standard", &XOR16Rec, 2,
                                         &CreateHash<Thash_CRC16_Standard>, CRC16StandardAnswer};
}  // namespace

// Gives a class both ways to its record: through an object (virtual) and through the type alone
// (static). Both return the same address, so two classes can be compared by pointer. A subclass
// left out here would report its parent's record and digest size.
#define QR4_HASH_CLASS(Type, Rec)                        \
    THashClass Type::ClassType() const { return &Rec; } \
    THashClass Type::Class() { return &Rec; }

QR4_HASH_CLASS(THash, HashRec)
QR4_HASH_CLASS(THash_MD4, MD4Rec)
QR4_HASH_CLASS(THash_MD5, MD5Rec)
QR4_HASH_CLASS(THash_RipeMD128, RipeMD128Rec)
QR4_HASH_CLASS(THash_RipeMD160, RipeMD160Rec)
QR4_HASH_CLASS(THash_RipeMD256, RipeMD256Rec)
QR4_HASH_CLASS(THash_RipeMD320, RipeMD320Rec)
QR4_HASH_CLASS(THash_SHA, SHARec)
QR4_HASH_CLASS(THash_SHA1, SHA1Rec)
QR4_HASH_CLASS(THash_Square, SquareRec)
QR4_HASH_CLASS(TChecksum, ChecksumRec)
QR4_HASH_CLASS(THash_XOR16, XOR16Rec)
QR4_HASH_CLASS(THash_XOR32, XOR32Rec)
QR4_HASH_CLASS(THash_CRC32, CRC32Rec)
QR4_HASH_CLASS(THash_CRC16_CCITT, CRC16CCITTRec)
QR4_HASH_CLASS(Thash_CRC16_Standard, CRC16StandardRec)

#undef QR4_HASH_CLASS

// ---- Class-level operations --------------------------------------------------------

bool THashClassRec::InheritsFrom(THashClass Other) const {
    // Starts with the class itself, so a class inherits from itself; a nil Other gives false.
    // THash_SHA1 passes THash_SHA, THash_RipeMD160 and THash_MD4 before it reaches THash.
    for (THashClass cls = this; cls != nullptr; cls = cls->Parent)
        if (cls == Other) return true;
    return false;
}

std::string THashClassRec::CalcBuffer(const void* Buffer, int32_t BufferSize, TProtection* Protection,
                                      int32_t Format) const {
    TRef<THash> hash(Create(Protection));
    hash->Init();
    hash->Calc(Buffer, BufferSize);
    hash->Done();
    return hash->DigestStr(Format);
}

std::string THashClassRec::CalcAnsiString(const std::string& Data, TProtection* Protection, int32_t Format) const {
    return CalcBuffer(Data.data(), static_cast<int32_t>(Data.size()), Protection, Format);
}

std::string THashClassRec::CalcStream(platform::TStream* Stream, int32_t StreamSize, TProtection* Protection,
                                      int32_t Format) const {
    TRef<THash> hash(Create(Protection));
    hash->Init();
    if (Stream != nullptr) {
        int64_t total = StreamSize;
        // Only a negative size rewinds the stream. Any other size reads on from the current
        // position, and 0 gives the digest of empty input.
        if (StreamSize < 0) {
            Stream->SetPosition(0);
            total = Stream->Size();
        }
        // Progress is reported in 32 bits, so it is capped at INT32_MAX, while the loop counts in
        // 64 bits and still hashes longer streams to their end.
        const auto total32 = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
        std::vector<uint8_t> chunk(StreamChunkSize);
        int64_t done = 0;
        ReportProgress(hash.Get(), 0, total32);
        try {
            while (done < total) {
                const int64_t n = Stream->Read(chunk.data(), std::min<int64_t>(total - done, StreamChunkSize));
                // A stream that ends early is no error; the digest then covers the bytes that were
                // read.
                if (n <= 0) break;
                hash->Calc(chunk.data(), static_cast<int32_t>(n));
                done += n;
                ReportProgress(hash.Get(), static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX)), total32);
            }
        } catch (...) {
            // Sends the closing 0, 0 report on the error path too, so whoever follows the progress
            // sees an end in both cases.
            ReportProgress(hash.Get(), 0, 0);
            throw;
        }
        ReportProgress(hash.Get(), 0, 0);
    }
    // A nil stream also gets here, after Init alone, and yields the digest of empty input.
    hash->Done();
    return hash->DigestStr(Format);
}

std::string THashClassRec::CalcFile(const std::string& FileName, TProtection* Protection, int32_t Format) const {
    platform::TFileStream file(FileName, platform::fmOpenRead | platform::fmShareDenyNone);
    std::string result = CalcStream(&file, -1, Protection, Format);
    file.Close();
    return result;
}

bool THashClassRec::SelfTest() const {
    // Format 1 is used because the comparison needs the raw digest bytes. The size is checked
    // first, so that std::equal never reads past the DigestKeySize bytes of KnownAnswer.
    const std::string digest = CalcBuffer(HashTestBuffer, sizeof(HashTestBuffer), nullptr, 1);
    return digest.size() == static_cast<size_t>(DigestKeySize) &&
           std::equal(digest.begin(), digest.end(), KnownAnswer,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// ---- THash -------------------------------------------------------------------------

std::string_view THash::ClassName() const { return ClassType()->ClassName; }

// A subclass calls this after it has set its start values, since a TMAC XORs the password's digest
// into them; values set later would wipe out the key.
void THash::Init() { ProtectDigest(false); }

void THash::Calc(const void* Data, int32_t DataSize) { CheckCalcData(Data, DataSize); }

void THash::CheckCalcData(const void* Data, int32_t DataSize) {
    constexpr int32_t ErrorNilBuffer = 10705;
    constexpr int32_t MessageNilPointer = 64424;  // "Nil pointer occured"
    // A nil pointer with a size of 0 or less passes and means "no data".
    if (Data == nullptr && DataSize > 0) RaiseQR4Error(ErrorNilBuffer, MessageNilPointer);
}

// A subclass calls this last, once the digest is final, because the protection changes the digest
// bytes where they lie.
void THash::Done() { ProtectDigest(true); }

uint8_t* THash::DigestKey() {
    // Zero digest bytes are ever written through this pointer.
    return const_cast<uint8_t*>(HashTestBuffer);
}

std::string THash::DigestStr(int32_t Format) {
    return BytesToFormatText(reinterpret_cast<const char*>(DigestKey()), DigestKeySize(), Format);
}

// A TMAC takes part on both sides: it keys the start values and seals the result. Another
// protection only scrambles the finished digest, and without a protection the digest stays as it
// is.
void THash::ProtectDigest(bool FinishSide) {
    TProtection* protection = Protection();
    if (protection == nullptr) return;
    if (auto* mac = dynamic_cast<TMAC*>(protection)) {
        if (FinishSide) {
            mac->SealDigest(this);
        } else {
            mac->KeyHash(this);
        }
    } else if (FinishSide) {
        protection->CodeBuffer(DigestKey(), DigestKeySize(), paScramble);
    }
}

void THash::StartAction(TPAction Action) {
    Init();
    // Mixes the time into the start digest, so the bytes that paWipe writes over the data differ
    // from one run to the next.
    if (Action == paWipe) StirBuffer(TimeSeed(), DigestKey(), DigestKeySize());
    TProtection::StartAction(Action);
}

void THash::FinishAction(TPAction Action) {
    TProtection::FinishAction(Action);
    if (Action == paCalc) {
        // After paCalc the digest is the result and must be finished to be read. After the other
        // actions Init puts the start values back, so no digest left from the data remains.
        Done();
    } else {
        Init();
    }
}

void THash::ProcessData(void* Buffer, int32_t Size, TPAction Action) {
    // The protection works before the hash in every action but paDecode, where it follows at the
    // end: decoding has to undo the two layers in reverse order.
    if (Action != paDecode) TProtection::ProcessData(Buffer, Size, Action);
    if (!FActions.Contains(Action) || Buffer == nullptr) return;
    auto* data = static_cast<uint8_t*>(Buffer);
    const int32_t digestSize = DigestKeySize();
    switch (Action) {
    case paCalc:
        Calc(Buffer, Size);
        break;
    case paScramble:
    case paWipe:
        // A class with a digest size of 0 must not enter the loop, as pos would never advance.
        // With a 16-byte digest, 40 bytes are handled as pieces of 16, 16 and 8.
        for (int32_t pos = 0; digestSize > 0 && pos < Size; pos += digestSize) {
            const int32_t n = std::min(digestSize, Size - pos);
            Calc(data + pos, n);
            // There is no Init between the pieces, so the digest runs on and each piece also
            // depends on those before it.
            Done();
            std::copy_n(DigestKey(), n, data + pos);
        }
        break;
    case paEncode:
    case paDecode: {
        std::vector<uint8_t> previous(static_cast<size_t>(std::max(digestSize, 0)));
        for (int32_t pos = 0; digestSize > 0 && pos < Size; pos += digestSize) {
            const int32_t n = std::min(digestSize, Size - pos);
            // Calc changes the digest while it reads its input, so it is fed a copy of the digest
            // rather than the digest itself.
            std::copy_n(DigestKey(), digestSize, previous.data());
            Calc(previous.data(), digestSize);
            Done();
            // The digest stream depends on the start values and not on the data, so the same XOR
            // encodes and decodes: 0x41 with digest byte 0x0F gives 0x4E, and 0x4E with 0x0F gives
            // 0x41 again.
            XorBuffers(data + pos, DigestKey(), n, data + pos);
        }
        WipeBytes(previous.data(), previous.size());
        break;
    }
    }
    if (Action == paDecode) TProtection::ProcessData(Buffer, Size, Action);
}

// ---- TMAC --------------------------------------------------------------------------

TMAC::TMAC(const std::string& Password, TProtection* AProtection)
    : TProtection(AProtection), FPassword(Password.data(), Password.size()) {}

// Wipes the object's own copy of the password; the string the caller passed in is not touched.
TMAC::~TMAC() { WipeBytes(FPassword.data(), FPassword.size()); }

void TMAC::KeyHash(THash* Hash) {
    if (Hash == nullptr || FPassword.empty()) return;
    // Hashes the password with a new object of the same class, so the two digests have the same
    // length. It is given the TMAC's own protection and not the TMAC, which would otherwise call
    // KeyHash again without end.
    std::string digest = Hash->ClassType()->CalcAnsiString(FPassword, Protection(), 1);
    const int32_t n = std::min(Hash->DigestKeySize(), static_cast<int32_t>(digest.size()));
    XorBuffers(Hash->DigestKey(), digest.data(), n, Hash->DigestKey());
    WipeBytes(digest.data(), digest.size());
}

// Passes the finished digest on to the protection behind the TMAC; without one the digest stays as
// it is.
void TMAC::SealDigest(THash* Hash) {
    if (Hash != nullptr && Protection() != nullptr)
        Protection()->CodeBuffer(Hash->DigestKey(), Hash->DigestKeySize(), paScramble);
}

// ---- Registry ----------------------------------------------------------------------

bool RegisterHashClass(THashClass Class, std::string_view Name, std::string_view Kind) {
    if (Class == nullptr) return false;
    std::string name = TrimBlank(Name);
    if (name.empty()) {
        std::string_view className = Class->ClassName;
        // THash_CRC16_CCITT first loses its "T" and then everything up to the first "_", which
        // leaves CRC16_CCITT. TChecksum has no "_" and becomes Checksum.
        if (!className.empty() && (className[0] == 'T' || className[0] == 't')) className.remove_prefix(1);
        const size_t underscore = className.find('_');
        if (underscore != std::string_view::npos) className.remove_prefix(underscore + 1);
        name = std::string(className);
    }
    std::string text = name + "=" + std::string(Kind);
    std::lock_guard guard(RegistryLock);
    auto& registry = Registry();
    for (auto& entry : registry) {
        if (entry.Class == Class) {
            // A class that is registered again keeps its place and only gets the new text, so it
            // is listed once.
            entry.Text = std::move(text);
            return true;
        }
    }
    registry.push_back({std::move(text), Class});
    return true;
}

std::vector<THashRegistryEntry> HashRegistry() {
    std::lock_guard guard(RegistryLock);
    return Registry();
}

void QR4HashStartUp() {
    {
        // The lock ends with this inner block because RegisterHashClass takes it again below, and
        // a std::mutex locked twice by one thread would hang or fail.
        std::lock_guard guard(RegistryLock);
        Registry().clear();
    }
    const struct {
        std::string_view Name;
        THashClass Class;
        std::string_view Kind;
    } classes[] = {
        {"Message Digest 4", THash_MD4::Class(), "Hash"},
        {"Message Digest 5", THash_MD5::Class(), "Hash"},
        {"Secure Hash Algorithm", THash_SHA::Class(), "Hash"},
        {"Secure Hash Algorithm 1", THash_SHA1::Class(), "Hash"},
        {"Ripe Message Digest 128", THash_RipeMD128::Class(), "Hash"},
        {"Ripe Message Digest 160", THash_RipeMD160::Class(), "Hash"},
        {"Ripe Message Digest 256", THash_RipeMD256::Class(), "Hash"},
        {"Ripe Message Digest 320", THash_RipeMD320::Class(), "Hash"},
        {"Square", THash_Square::Class(), "Hash"},
        {"XOR-16", THash_XOR16::Class(), "Checksum"},
        {"XOR-32", THash_XOR32::Class(), "Checksum"},
        {"CRC-16 CCITT", THash_CRC16_CCITT::Class(), "Checksum"},
        {"CRC-16 Standard", Thash_CRC16_Standard::Class(), "Checksum"},
        {"CRC-32", THash_CRC32::Class(), "Checksum"},
    };
    for (const auto& c : classes) RegisterHashClass(c.Class, c.Name, c.Kind);
}

void QR4HashShutDown() {
    std::lock_guard guard(RegistryLock);
    Registry().clear();
    // Clearing keeps the vector's capacity, so this asks for the memory itself to be given back.
    Registry().shrink_to_fit();
}

}  // namespace qr4
