// The stored crypto header: its little-endian reader and writer, and making
// and checking it with the engine's encryption parameters.

#include <cstring>

#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/ciphers/QRDCryUtil.h"

namespace qrd {

namespace {

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more never reaches a
// sign bit. Bytes 78 56 34 12 (hex) give 0x12345678 on a host of either byte order.
uint32_t ReadUInt32LE(const uint8_t* p) noexcept {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void WriteUInt32LE(uint8_t* p, uint32_t value) noexcept {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

constexpr std::size_t ControlBlockSize = sizeof(TQRDCryptoControlBlock::Data);
static_assert(ControlBlockSize == 256);
// Ties the reserved bytes to the end of the header: changing their offset or size without the
// header size stops the build.
static_assert(CryptoHeaderReservedOffset + sizeof(TQRDCryptoHeader::Reserverd) == CryptoHeaderSize);

// A 256-byte block that is wiped when it leaves scope.
struct WipedBlock {
    std::array<uint8_t, ControlBlockSize> Data{};
    WipedBlock() = default;
    WipedBlock(const WipedBlock&) = delete;
    WipedBlock& operator=(const WipedBlock&) = delete;
    ~WipedBlock() { WipeBuffer(Data.data(), static_cast<std::ptrdiff_t>(Data.size())); }
};

}  // namespace

// Fields are taken one by one at their stored offsets, so padding or byte order in the struct
// cannot alter the stored layout.
TQRDCryptoHeader TQRDCryptoHeader::Read(std::span<const uint8_t, CryptoHeaderSize> bytes) noexcept {
    TQRDCryptoHeader header;
    std::memcpy(header.ControlBlock.Data.data(), bytes.data() + CryptoHeaderControlBlockOffset,
                ControlBlockSize);
    header.ControlBlockCRC = ReadUInt32LE(bytes.data() + CryptoHeaderControlBlockCRCOffset);
    header.CryptoAlgorithm = bytes[CryptoHeaderAlgorithmOffset];
    header.CryptoMode = bytes[CryptoHeaderModeOffset];
    header.CryptoAskPassword = bytes[CryptoHeaderAskPasswordOffset];
    std::memcpy(header.Reserverd.data(), bytes.data() + CryptoHeaderReservedOffset,
                header.Reserverd.size());
    return header;
}

void TQRDCryptoHeader::Write(std::span<uint8_t, CryptoHeaderSize> bytes) const noexcept {
    std::memcpy(bytes.data() + CryptoHeaderControlBlockOffset, ControlBlock.Data.data(), ControlBlockSize);
    WriteUInt32LE(bytes.data() + CryptoHeaderControlBlockCRCOffset, ControlBlockCRC);
    bytes[CryptoHeaderAlgorithmOffset] = CryptoAlgorithm;
    bytes[CryptoHeaderModeOffset] = CryptoMode;
    bytes[CryptoHeaderAskPasswordOffset] = CryptoAskPassword;
    std::memcpy(bytes.data() + CryptoHeaderReservedOffset, Reserverd.data(), Reserverd.size());
}

namespace QRDCrypto {

// With craNone just the algorithm byte is written and the other header bytes keep their old
// values.
void MakeCryptoHeader(const TQRDCryptoInfo& cryptoInfo, std::span<uint8_t, CryptoHeaderSize> header) {
    header[CryptoHeaderAlgorithmOffset] = cryptoInfo.CryptoAlgorithm;
    if (cryptoInfo.CryptoAlgorithm == craNone) return;
    // The block is made and enciphered apart, so a refusal leaves the
    // caller's control block and CRC as they were.
    WipedBlock block;
    FillRandomBytes(block.Data.data(), static_cast<int32_t>(ControlBlockSize));
    // The CRC is taken over the random plaintext, so it must come before EncryptBuffer, which
    // overwrites the block in place. CheckCryptoHeader decrypts first and then compares the same
    // CRC.
    const uint32_t crc = UpdateCRC32(0, block.Data.data(), static_cast<int32_t>(ControlBlockSize));
    EncryptBuffer(cryptoInfo, block.Data.data(), static_cast<int32_t>(ControlBlockSize));
    std::memcpy(header.data() + CryptoHeaderControlBlockOffset, block.Data.data(), ControlBlockSize);
    WriteUInt32LE(header.data() + CryptoHeaderControlBlockCRCOffset, crc);
    header[CryptoHeaderModeOffset] = cryptoInfo.CryptoMode;
    header[CryptoHeaderAskPasswordOffset] = cryptoInfo.Password.empty() ? 0 : 1;
}

// Works on a serialized copy and assigns it back at the end, so an exception from the span
// overload leaves the caller's header unchanged. Starting from the existing fields keeps the
// reserved bytes.
void MakeCryptoHeader(const TQRDCryptoInfo& cryptoInfo, TQRDCryptoHeader& header) {
    std::array<uint8_t, CryptoHeaderSize> bytes{};
    header.Write(bytes);
    MakeCryptoHeader(cryptoInfo, std::span<uint8_t, CryptoHeaderSize>(bytes));
    header = TQRDCryptoHeader::Read(bytes);
}

// Tests whether cryptoInfo deciphers the control block to bytes that match the stored CRC.
// Algorithm and mode come from cryptoInfo; the header's own algorithm, mode and password bytes are
// not compared. With craNone the result is true without reading the header. A match is 32 bits
// wide, so a wrong password can in rare cases pass.
bool CheckCryptoHeader(std::span<const uint8_t, CryptoHeaderSize> header, const TQRDCryptoInfo& cryptoInfo) {
    if (cryptoInfo.CryptoAlgorithm == craNone) return true;
    WipedBlock block;
    // Decryption runs on a copy because the header is read-only, and the copy is wiped on return.
    std::memcpy(block.Data.data(), header.data() + CryptoHeaderControlBlockOffset, ControlBlockSize);
    DecryptBuffer(cryptoInfo, block.Data.data(), static_cast<int32_t>(ControlBlockSize));
    const uint32_t crc = UpdateCRC32(0, block.Data.data(), static_cast<int32_t>(ControlBlockSize));
    return crc == ReadUInt32LE(header.data() + CryptoHeaderControlBlockCRCOffset);
}

bool CheckCryptoHeader(const TQRDCryptoHeader& header, const TQRDCryptoInfo& cryptoInfo) {
    std::array<uint8_t, CryptoHeaderSize> bytes{};
    header.Write(bytes);
    return CheckCryptoHeader(std::span<const uint8_t, CryptoHeaderSize>(bytes), cryptoInfo);
}

}  // namespace QRDCrypto

}  // namespace qrd
