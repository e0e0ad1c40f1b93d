#pragma once
// UTF-8 <-> UTF-16 conversion and UTF-16LE byte packing.
// Ill-formed input becomes U+FFFD; nothing here throws on bad text.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// UTF-16 code units as little-endian bytes, and back (an odd trailing byte is dropped).
std::string WideToLEBytes(std::u16string_view text);
std::u16string LEBytesToWide(std::string_view bytes);

}  // namespace platform
