/*
 * Keeps the process-wide list of class descriptors and supplies the byte routines that the ciphers
 * build on. Register derives an identity from the class name and, under one lock, compares it with
 * that of each stored class before it adds the descriptor, while IsRegistered looks for the
 * descriptor's address alone. The wipe routines end in zeros, a state that clearing a parameter
 * record relies on.
 */
#include "qrd/crypto/ciphers/QRDCryUtil.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/text/Format.h"
#include "qrd/crypto/ciphers/QRDCryCRC.h"

namespace qrd {

namespace {

// The start value of every class identity.
constexpr uint32_t IdentitySeed = 0x25844852u;
constexpr std::size_t IdentityTextLength = 256;

// The process-wide class registry.
struct TCryRegistry {
    std::mutex Lock;
    std::vector<const TCryClass*> Classes;
};

// Built on the first call, so a class can be registered while other global objects are still being
// constructed.
TCryRegistry& Registry() {
    static TCryRegistry registry;
    return registry;
}

std::u16string WideName(std::string_view name) {
    return std::u16string(name.begin(), name.end());
}

// Stores one byte value over the buffer; the empty asm tells the compiler
// the memory is read afterwards, so no pass can be dropped.
void FillPass(void* buffer, std::size_t size, int value) noexcept {
    std::memset(buffer, value, size);
    asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace

std::unique_ptr<TCryObject> TCryClass::Create() const {
    return Factory ? Factory() : nullptr;
}

uint32_t TCryObject::Identity(const TCryClass& cls) {
    return Identity(cls.Name);
}

// The name is padded on the left to 256 characters, and each character goes in low byte first:
// "TCipher_Rijndael" has 16, so 240 fillers precede it and 512 bytes reach the checksum. A name of
// 256 characters or more gets no filler and is taken whole. Names that differ only in ASCII letter
// case share an identity.
uint32_t TCryObject::Identity(std::string_view className) {
    const std::size_t fill = className.size() < IdentityTextLength ? IdentityTextLength - className.size() : 0;
    std::vector<uint8_t> bytes;
    bytes.reserve((fill + className.size()) * 2);
    auto put = [&bytes](char16_t c) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    };
    for (std::size_t i = 0; i < fill; ++i) put(u'Z');
    for (char c : className) {
        const auto u = static_cast<unsigned char>(c);
        put(static_cast<char16_t>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u));
    }
    return CalcCRC32(IdentitySeed, bytes.data(), static_cast<int>(bytes.size()));
}

void TCryObject::Register(const TCryClass& cls) {
    TCryRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    const uint32_t identity = Identity(cls);
    for (const TCryClass* known : registry.Classes) {
        // The address test comes first, because registering the same descriptor again would
        // otherwise match its own identity and throw.
        if (known == &cls) return;
        if (Identity(*known) == identity) {
            const std::u16string pattern =
                u"Another class \"%s\" with the same identity as \"%s\" has already been registered.";
            throw ECryException(
                platform::Format(pattern, {WideName(known->Name), WideName(cls.Name)}).value_or(pattern));
        }
    }
    // The list holds the address, not a copy, so a descriptor must outlive every later registry
    // call.
    registry.Classes.push_back(&cls);
}

bool TCryObject::IsRegistered(const TCryClass& cls) {
    TCryRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    for (const TCryClass* known : registry.Classes) {
        if (known == &cls) return true;
    }
    return false;
}

void WipeBuffer(void* buffer, std::ptrdiff_t size) noexcept {
    if (buffer == nullptr || size <= 0) return;
    const auto n = static_cast<std::size_t>(size);
    FillPass(buffer, n, 0x55);
    FillPass(buffer, n, 0xAA);
    FillPass(buffer, n, 0xFF);
    FillPass(buffer, n, 0x00);
}

void WipeByteString(std::string& s) noexcept {
    // Take the whole capacity into the string's size, so bytes of earlier
    // contents beyond the current length are wiped as well.
    s.resize(s.capacity());
    // Growing to the capacity causes no reallocation, so this is still the storage that held the
    // old contents.
    WipeBuffer(s.data(), static_cast<std::ptrdiff_t>(s.size()));
    s.clear();
}

void XorBytes(const void* source1, const void* source2, std::ptrdiff_t size, void* dest) noexcept {
    const auto* a = static_cast<const uint8_t*>(source1);
    const auto* b = static_cast<const uint8_t*>(source2);
    auto* d = static_cast<uint8_t*>(dest);
    for (std::ptrdiff_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

std::string GetShortClassName(std::string_view name) {
    const std::size_t at = name.find('_');
    if (at == std::string_view::npos) return std::string(name);
    return std::string(name.substr(at + 1));
}

}  // namespace qrd
