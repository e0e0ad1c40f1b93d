#pragma once
// Root of the cipher library: its exception, the class descriptor that stands
// for a class of the library, the common root object, and the wipe and byte
// routines every cipher, hash and format uses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text/Exception.h"

namespace qrd {

// The library's exception: a message and nothing else.
class ECryException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

class TCryObject;

// What a class reference of the library amounts to: the class's given name
// (for example "TCipher_Rijndael") and a factory that makes an instance.
// Cipher and hash descriptors extend it with their context.
struct TCryClass {
    std::string_view Name;
    std::unique_ptr<TCryObject> (*Factory)();

    // A new instance of the class (nullptr when the class has no factory).
    std::unique_ptr<TCryObject> Create() const;
};

// Common root of ciphers, hashes and formats. Not copyable: instances hold
// key material that must live in exactly one place.
class TCryObject {
public:
    TCryObject() = default;
    TCryObject(const TCryObject&) = delete;
    TCryObject& operator=(const TCryObject&) = delete;
    virtual ~TCryObject() = default;

    // The descriptor of the object's most derived class.
    virtual const TCryClass& ClassType() const = 0;

    // The class identity: CRC-32 (start and final inversion) started from
    // 0x25844852, over the UTF-16 bytes of (256 - length of the name) letters
    // "Z" followed by the upper-cased class name.
    static uint32_t Identity(const TCryClass& cls);
    static uint32_t Identity(std::string_view className);
    uint32_t Identity() const { return Identity(ClassType()); }

    // Adds the class to the process-wide registry unless it is already there.
    // Raises ECryException when another registered class has the same identity.
    static void Register(const TCryClass& cls);
    // Whether the class is in the registry.
    static bool IsRegistered(const TCryClass& cls);
};

// For size > 0: fills the buffer with 0x55, 0xAA, 0xFF and finally 0x00, each
// pass written so that the compiler cannot drop it.
void WipeBuffer(void* buffer, std::ptrdiff_t size) noexcept;

// Wipes the string's whole storage with WipeBuffer, then empties it.
void WipeByteString(std::string& s) noexcept;

// dest[i] := source1[i] xor source2[i] for the first size bytes; dest may be
// either source.
void XorBytes(const void* source1, const void* source2, std::ptrdiff_t size, void* dest) noexcept;

// The value with its four bytes in reverse order.
constexpr uint32_t ReverseBytes32(uint32_t value) noexcept {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

// The name without everything up to and including its first "_"
// ("TFormat_HEX" gives "HEX"); the name unchanged when it holds no "_".
std::string GetShortClassName(std::string_view name);

}  // namespace qrd
