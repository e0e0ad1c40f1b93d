/*
 * Keys a block cipher, restarts its feedback register, computes its MAC, takes part in a
 * protection chain and keeps the list of cipher classes. An algorithm's Init brackets its key
 * schedule with StartKeySetup, which wipes, and FinishKeySetup, which sets the start vector;
 * InitKey reaches Init through a hash of the password. Coding advances FFeedback away from
 * FVector, and Done brings it back while saving the running value in FBuffer, which CalcMAC then
 * reads. The class list is separate, shared by the process and guarded by its own mutex.
 */
#include "qr4/crypto/ciphers/QR4Cipher.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/text/CodePage.h"
#include "platform/text/Format.h"
#include "qr4/crypto/ciphers/QR4Cipher1.h"

namespace qr4 {

namespace {

std::u16string LibraryMessage(int32_t id, std::initializer_list<platform::FormatArg> args) {
    std::u16string pattern = platform::AnsiToWide(CryMessageText(id));
    // Without arguments the text is returned unformatted, and a text that fails to format is
    // returned as its bare pattern, so an error message is produced either way.
    if (args.size() == 0) return pattern;
    std::optional<std::u16string> text = platform::Format(pattern, args);
    return text ? *text : pattern;
}

void Fill(std::vector<uint8_t>& area, uint8_t value) {
    std::fill(area.begin(), area.end(), value);
}

}  // namespace

ECipherException::ECipherException(int32_t errorCode, std::u16string message)
    : platform::Exception(std::move(message)), ErrorCode(errorCode) {}

// ---- Class references ---------------------------------------------------------------

void TCipherClass::GetSizes(int32_t& ABufSize, int32_t& AKeySize, int32_t& AUserSize) const {
    ABufSize = BufSize;
    AKeySize = KeySize;
    AUserSize = UserSize;
}

TRef<TCipher> TCipherClass::Create(const std::string& Password, TProtection* AProtection) const {
    // The reference takes hold of the instance before keying, so an exception from InitKey
    // releases it.
    TRef<TCipher> cipher(NewInstance());
    if (AProtection) cipher->SetProtection(AProtection);
    if (!Password.empty()) cipher->InitKey(Password, nullptr);
    return cipher;
}

bool TCipherClass::SelfTest() const {
    TRef<TCipher> cipher = Create();
    cipher->SetMode(cmCTS);
    cipher->Init(Name.data(), static_cast<int32_t>(Name.size()), nullptr);
    uint8_t work[32];
    cipher->EncodeBuffer(HashTestBuffer, work, 32);
    bool ok = std::memcmp(work, KnownAnswer(), 32) == 0;
    // Encoding moved the feedback on; deciphering must start from the same vector, or the
    // comparison below would fail.
    cipher->Done();
    cipher->DecodeBuffer(work, work, 32);
    ok = ok && std::memcmp(work, HashTestBuffer, 32) == 0;
    std::memset(work, 0, sizeof work);
    return ok;
}

// ---- Life --------------------------------------------------------------------------

TCipher::TCipher(const TCipherClass& Class, TProtection* AProtection)
    : TProtection(AProtection), FHashClass(THash_RipeMD256::Class()) {
    // The sizes come from the parameter because the virtual CipherClass() cannot be called while
    // the base is under construction.
    Class.GetSizes(FBufSize, FKeySize, FUserSize);
    FVector.resize(FBufSize);
    FFeedback.resize(FBufSize);
    FBuffer.resize(FBufSize);
    FUser.resize(FUserSize);
    Protect();
}

TCipher::~TCipher() {
    // In a destructor this runs TCipher's own Protect, not an override, so a derived class holding
    // further secrets must wipe them in its own destructor.
    Protect();
}

void TCipher::Protect() {
    WriteFlag(FlagHasHashKey, false);
    WriteFlag(FlagInitialized, false);
    // The two patterns are complements, 10101010 and 01010101, so every bit of the areas is
    // written both as 1 and as 0 before the final values.
    for (uint8_t pattern : {uint8_t{0xAA}, uint8_t{0x55}}) {
        Fill(FVector, pattern);
        Fill(FFeedback, pattern);
        Fill(FBuffer, pattern);
        Fill(FUser, pattern);
    }
    // More than a wipe: FinishKeySetup enciphers this 0xFF block when no vector is given, so
    // changing the value changes the coded data.
    Fill(FVector, 0xFF);
    Fill(FFeedback, 0xFF);
    Fill(FBuffer, 0x00);
    Fill(FUser, 0x00);
}

void TCipher::WriteFlag(int32_t Index, bool Value) {
    // Index is a bit mask, not a position: with FFlags at 3, clearing FlagHasHashKey (1) leaves 2,
    // the initialized flag.
    if (Value)
        FFlags |= Index;
    else
        FFlags &= ~Index;
}

void TCipher::SetHashClass(THashClass Value) {
    // Nil is replaced before the comparison, so passing nil while the default is in use keeps the
    // current hash object. The cipher's key is not touched either way.
    if (!Value) Value = THash_RipeMD256::Class();
    if (Value == FHashClass) return;
    FHash = nullptr;
    FHashClass = Value;
}

THash* TCipher::Hash() {
    if (!FHash) FHash = TRef<THash>(FHashClass->Create(nullptr));
    return FHash.Get();
}

// ---- Keying ------------------------------------------------------------------------

int32_t TCipher::StartKeySetup(int32_t Size) {
    WriteFlag(FlagInitialized, false);
    Protect();
    return std::clamp(Size, 0, FKeySize);
}

void TCipher::FinishKeySetup(const void* IVector) {
    // The key schedule must be complete by now, as EncipherBlock already uses it. It also runs
    // while Initialized is still false; the flag is set last, so a failure leaves the cipher
    // unkeyed.
    if (IVector == nullptr)
        EncipherBlock(FVector.data());
    else if (IVector != FVector.data())
        std::memmove(FVector.data(), IVector, FBufSize);
    std::memcpy(FFeedback.data(), FVector.data(), FBufSize);
    WriteFlag(FlagInitialized, true);
}

void TCipher::InitKey(const std::string& Key, const void* IVector) {
    THash* hash = Hash();
    hash->Init();
    hash->Calc(Key.data(), static_cast<int32_t>(Key.size()));
    hash->Done();
    int32_t digestSize = hash->DigestKeySize();
    uint8_t* digest = static_cast<uint8_t*>(hash->DigestKey());
    // A digest longer than the key is cut: 32 digest bytes with a KeySize of 24 key the cipher
    // with the first 24, while the step below still enciphers all 32.
    Init(digest, std::min(digestSize, FKeySize), IVector);
    // The digest inside the hash object is enciphered in place, so no plain copy of
    // the key stays there.
    EncodeBuffer(digest, digest, digestSize);
    // Enciphering the digest advanced the feedback; this restarts it so that the first real data
    // begins at the vector.
    Done();
    // Set only at the end, because the wipe at the start of Init clears this flag.
    WriteFlag(FlagHasHashKey, true);
}

void TCipher::Done() {
    // A repeated call changes nothing, so FBuffer keeps the feedback saved by the first one.
    // CalcMAC relies on this when the caller has already called Done.
    if (std::memcmp(FFeedback.data(), FVector.data(), FBufSize) == 0) return;
    std::memcpy(FBuffer.data(), FFeedback.data(), FBufSize);
    std::memcpy(FFeedback.data(), FVector.data(), FBufSize);
}

void TCipher::CheckInitialized() const {
    if (!Initialized())
        throw ECipherException(CipherErrorNotInitialized, LibraryMessage(64154, {ClassName()}));
}

// ---- MAC ---------------------------------------------------------------------------

std::string TCipher::CalcMAC(int32_t Format) {
    // ECB has no chaining, and OFB's feedback does not depend on the data, so neither register
    // could vouch for what was coded.
    if (FMode == cmOFB || FMode == cmECB)
        throw ECipherException(CipherErrorMACMode, LibraryMessage(64155, {}));
    // Puts the final feedback of the data into FBuffer and restarts from the vector. Enciphering a
    // copy of that block then leaves the MAC in FFeedback.
    Done();
    std::vector<uint8_t> copy(FBuffer);
    // Clears the copy and restarts the feedback after the result has been taken, also when a step
    // throws; an error from Done must not leave a destructor.
    struct Finish {
        TCipher* Self;
        std::vector<uint8_t>& Copy;
        ~Finish() {
            std::fill(Copy.begin(), Copy.end(), uint8_t{0});
            try {
                Self->Done();
            } catch (...) {
            }
        }
    } finish{this, copy};
    EncodeBuffer(copy.data(), copy.data(), FBufSize);
    std::string result(reinterpret_cast<const char*>(FFeedback.data()), FBufSize);
    if (Protection() != nullptr) return Protection()->CodeAnsiString(result, paScramble, Format);
    return BytesToFormatText(result, Format);
}

// ---- Protection actions ------------------------------------------------------------

void TCipher::StartAction(TPAction Action) {
    CheckInitialized();
    // Wiping starts from a time-stirred register, and paCalc continues the running feedback. Other
    // actions start at the vector, which also undoes the stirring left by an earlier wipe.
    if (Action == paWipe)
        StirBuffer(TimeSeed(), FFeedback.data(), FBufSize);
    else if (Action != paCalc)
        Done();
    TProtection::StartAction(Action);
}

// Decoding mirrors encoding: encoding runs the base step and then this cipher, so decoding must
// run this cipher first and the base step after it. An action not in FActions goes through the
// base alone.
void TCipher::ProcessData(void* Buffer, int32_t Size, TPAction Action) {
    if (Action == paDecode) {
        if (FActions.Contains(paDecode)) DecodeBuffer(Buffer, Buffer, Size);
        TProtection::ProcessData(Buffer, Size, Action);
        return;
    }
    TProtection::ProcessData(Buffer, Size, Action);
    if (FActions.Contains(Action)) EncodeBuffer(Buffer, Buffer, Size);
}

void TCipher::FinishAction(TPAction Action) {
    TProtection::FinishAction(Action);
    if (Action == paWipe)
        StirBuffer(TimeSeed(), FFeedback.data(), FBufSize);
    else if (Action != paCalc)
        Done();
}

// ---- Registry ----------------------------------------------------------------------

namespace {

// Guards Registry. A std::mutex is not recursive, so the functions that hold it must not call one
// another.
std::mutex RegistryLock;
std::vector<TCipherRegistryEntry> Registry;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// TCipher_Blowfish loses its T and then everything up to the first underscore, giving Blowfish. A
// name without an underscore loses only the T.
std::string DefaultEntryName(std::string_view className) {
    if (!className.empty() && (className.front() == 'T' || className.front() == 't'))
        className.remove_prefix(1);
    size_t underscore = className.find('_');
    if (underscore != std::string_view::npos) className.remove_prefix(underscore + 1);
    return std::string(className);
}

}  // namespace

bool RegisterCipherClass(const TCipherClass* Class, std::string_view Name, std::string_view Kind) {
    if (Class == nullptr) return false;
    std::string text(Trim(Name));
    if (text.empty()) text = DefaultEntryName(Class->Name);
    // The separator is added even for an empty kind, so the name "DES Single 8byte" is stored as
    // "DES Single 8byte=".
    text += '=';
    text += Kind;
    std::lock_guard guard(RegistryLock);
    for (TCipherRegistryEntry& entry : Registry) {
        // Classes are matched by address and a renamed entry keeps its place. The list stores only
        // the pointer, so the class reference must outlive its entry.
        if (entry.Class == Class) {
            entry.Text = std::move(text);
            return true;
        }
    }
    Registry.push_back({std::move(text), Class});
    return true;
}

std::vector<TCipherRegistryEntry> CipherRegistry() {
    std::lock_guard guard(RegistryLock);
    // The copy is made under the lock, so callers can walk it while other threads register
    // classes.
    return Registry;
}

void QR4CipherStartUp() {
    // Running this again adds no duplicates but resets the entry texts of these classes. The order
    // here is the order in which they are first listed.
    RegisterCipherClass(&TCipher_Blowfish::ClassRef());
    RegisterCipherClass(&TCipher_Square::ClassRef());
    RegisterCipherClass(&TCipher_Twofish::ClassRef());
    RegisterCipherClass(&TCipher_1DES::ClassRef(), "DES Single 8byte");
    RegisterCipherClass(&TCipher_2DES::ClassRef(), "DES Double 8byte");
    RegisterCipherClass(&TCipher_2DDES::ClassRef(), "DES Double 16byte");
    RegisterCipherClass(&TCipher_3DES::ClassRef(), "DES Triple 8byte");
    RegisterCipherClass(&TCipher_3DDES::ClassRef(), "DES Triple 16byte");
    RegisterCipherClass(&TCipher_3TDES::ClassRef(), "DES Triple 24byte");
    RegisterCipherClass(&TCipher_Rijndael::ClassRef());
}

void QR4CipherShutDown() {
    // A single call empties the list however often start-up ran; copies handed out earlier stay
    // valid.
    std::lock_guard guard(RegistryLock);
    Registry.clear();
    Registry.shrink_to_fit();
}

}  // namespace qr4
