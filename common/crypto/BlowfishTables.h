#pragma once

// The Blowfish initial values (hexadecimal digits of pi). Internal to the
// Blowfish core.

#include <cstdint>

namespace common::blowfish_tables {

extern const std::uint32_t kInitialP[18];
extern const std::uint32_t kInitialS[4][256];

}  // namespace common::blowfish_tables
