#pragma once
// Helpers shared by the cipher classes' source files (not part of the
// library's interface).

#include <cstddef>
#include <cstdint>

namespace qrd {

// Raises platform::Exception "Assertion failed (QRDCryCipher)" unless a block
// transform was handed exactly one block (size == blockSize).
void AssertCipherBlockSize(int32_t size, int32_t blockSize);

// A key as SetupKey receives it, seen as bytes for the cores: a negative size
// counts as an empty key, and a missing buffer of an empty key becomes a
// valid empty one.
class CipherKeyBytes {
public:
    CipherKeyBytes(const void* key, int32_t size) noexcept
        : FData(key && size > 0 ? static_cast<const uint8_t*>(key) : &FEmpty),
          FSize(key && size > 0 ? static_cast<std::size_t>(size) : 0) {}
    CipherKeyBytes(const CipherKeyBytes&) = delete;
    CipherKeyBytes& operator=(const CipherKeyBytes&) = delete;

    const uint8_t* Data() const noexcept { return FData; }
    std::size_t Size() const noexcept { return FSize; }

private:
    uint8_t FEmpty = 0;
    const uint8_t* FData;
    std::size_t FSize;
};

}  // namespace qrd
