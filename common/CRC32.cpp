/*
 * Carries a CRC-32 over a buffer through a function pointer that selects one of several
 * interchangeable cores, and supplies the table-driven core itself. The slice tables are computed
 * during compilation; that core takes sixteen bytes per step and finishes the tail byte by byte.
 * The pointer is shared by the whole process, filled on first use or replaced by SetCRC32Core, and
 * later updates go through it.
 */
#include "common/CRC32.h"

#include <array>
#include <atomic>
#include <cstddef>

#include "common/CRC32Cores.h"

namespace common {

namespace {

// Table[0] is the standard 256-entry table; Table[k][i] is the CRC of byte i
// followed by k zero bytes, which lets the loop take sixteen bytes per step.
constexpr std::size_t SliceCount = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, SliceCount>;

constexpr SliceTables MakeSliceTables() {
    SliceTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        tables[0][i] = UpdateCRC32Bitwise(0, static_cast<uint8_t>(i));
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const uint32_t previous = tables[k - 1][i];
            // Appending a zero byte is an ordinary table step with input 0, so row k follows from
            // row k - 1, and row 0 must be complete first.
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr SliceTables Tables = MakeSliceTables();

static_assert(Tables[0][1] == 0x77073096u);
static_assert(Tables[0][255] == 0x2D02EF8Du);

inline uint32_t ReadLE32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The CRC contribution of the four bytes of word when `zeros` zero bytes follow them.
inline uint32_t Slice(uint32_t word, std::size_t zeros) noexcept {
    // The lowest byte comes first in memory, so the word's other three bytes follow it too: with
    // zeros = 12 it uses row 15, the last one.
    return Tables[zeros + 3][word & 0xFFu] ^ Tables[zeros + 2][(word >> 8) & 0xFFu] ^
           Tables[zeros + 1][(word >> 16) & 0xFFu] ^ Tables[zeros][word >> 24];
}

// The core in use; nullptr until the first call chooses one from the CPU's flags.
std::atomic<crc32_cores::Function> ActiveFunction{nullptr};

crc32_cores::Function Active() noexcept {
    // Relaxed order is enough because the pointer publishes no other data, and threads racing
    // through the first choice arrive at the same core.
    crc32_cores::Function active = ActiveFunction.load(std::memory_order_relaxed);
    if (active != nullptr) return active;
    active = crc32_cores::Wide();
    if (active == nullptr) active = crc32_cores::Hardware();
    if (active == nullptr) active = &crc32_cores::Table;
    ActiveFunction.store(active, std::memory_order_relaxed);
    return active;
}

}  // namespace

namespace crc32_cores {

uint32_t Table(uint32_t crc, const uint8_t* p, uint64_t remaining) noexcept {
    while (remaining >= SliceCount) {
        // The running CRC overlaps only the first four bytes, so it enters w0 alone.
        const uint32_t w0 = ReadLE32(p) ^ crc;
        const uint32_t w1 = ReadLE32(p + 4);
        const uint32_t w2 = ReadLE32(p + 8);
        const uint32_t w3 = ReadLE32(p + 12);
        crc = Slice(w0, 12) ^ Slice(w1, 8) ^ Slice(w2, 4) ^ Slice(w3, 0);
        p += SliceCount;
        remaining -= SliceCount;
    }
    while (remaining-- > 0) {
        crc = (crc >> 8) ^ Tables[0][(crc ^ *p++) & 0xFFu];
    }
    return crc;
}

}  // namespace crc32_cores

uint32_t UpdateCRC32(uint32_t crc, const void* data, int64_t size) noexcept {
    // A negative size must stop here, as the unsigned cast below would turn it into a huge count.
    if (data == nullptr || size <= 0) {
        return crc;
    }
    return Active()(crc, static_cast<const uint8_t*>(data), static_cast<uint64_t>(size));
}

bool CRC32HardwareAvailable() noexcept { return crc32_cores::Hardware() != nullptr; }

bool CRC32WideAvailable() noexcept { return crc32_cores::Wide() != nullptr; }

CRC32Core ActiveCRC32Core() noexcept {
    const crc32_cores::Function active = Active();
    if (active == &crc32_cores::Table) return CRC32Core::Table;
    return active == crc32_cores::Wide() ? CRC32Core::Wide : CRC32Core::Hardware;
}

CRC32Core SetCRC32Core(CRC32Core core) noexcept {
    crc32_cores::Function chosen = nullptr;
    if (core == CRC32Core::Wide) chosen = crc32_cores::Wide();
    if (chosen == nullptr && core != CRC32Core::Table) chosen = crc32_cores::Hardware();
    if (chosen == nullptr) chosen = &crc32_cores::Table;
    ActiveFunction.store(chosen, std::memory_order_relaxed);
    return ActiveCRC32Core();
}

}  // namespace common
