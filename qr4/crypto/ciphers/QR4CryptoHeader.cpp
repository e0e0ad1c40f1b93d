// The crypto header: its stored form, and making and checking it.

#include <cstring>

#include "qr4/crypto/ciphers/QR4Crypto.h"

namespace qr4 {
namespace {

// Stores v with its lowest byte first, whatever the byte order of the host: 0x11223344 goes out as
// 44 33 22 11.
void PutUInt32(TQR4CryptoHeaderBytes& bytes, int32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetUInt32(const TQR4CryptoHeaderBytes& bytes, int32_t at) {
    uint32_t v = 0;
    // Runs from the highest byte down, so each shift makes room for the next lower byte and undoes
    // PutUInt32.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[static_cast<size_t>(at + i)];
    return v;
}

}  // namespace

// Takes the fields over without judging them; an unknown algorithm or mode passes through and is
// compared in CheckCryptoHeader.
TQR4CryptoHeader TQR4CryptoHeader::Read(const TQR4CryptoHeaderBytes& Bytes) noexcept {
    TQR4CryptoHeader h;
    std::memcpy(h.ControlBlock.data(), Bytes.data() + OffsetControlBlock, ControlBlockSize);
    h.ControlBlockCRC = GetUInt32(Bytes, OffsetControlBlockCRC);
    h.CryptoAlgorithm = Bytes[OffsetCryptoAlgorithm];
    h.CryptoMode = Bytes[OffsetCryptoMode];
    h.CryptoAskPassword = Bytes[OffsetCryptoAskPassword];
    std::memcpy(h.Reserverd.data(), Bytes.data() + OffsetReserverd, ReserverdSize);
    return h;
}

// Must use the same offsets as Read, or a header that is written and read back changes. The
// reserved bytes are carried along as they are.
void TQR4CryptoHeader::Write(TQR4CryptoHeaderBytes& Bytes) const noexcept {
    std::memcpy(Bytes.data() + OffsetControlBlock, ControlBlock.data(), ControlBlockSize);
    PutUInt32(Bytes, OffsetControlBlockCRC, ControlBlockCRC);
    Bytes[OffsetCryptoAlgorithm] = CryptoAlgorithm;
    Bytes[OffsetCryptoMode] = CryptoMode;
    Bytes[OffsetCryptoAskPassword] = CryptoAskPassword;
    std::memcpy(Bytes.data() + OffsetReserverd, Reserverd.data(), ReserverdSize);
}

TQR4CryptoHeaderBytes TQR4CryptoHeader::ToBytes() const noexcept {
    TQR4CryptoHeaderBytes bytes{};
    Write(bytes);
    return bytes;
}

namespace QR4Crypto {

void MakeCryptoHeader(const TQR4CryptoInfo& CryptoInfo, TQR4CryptoHeader& Header) {
    // Built in a zeroed record of its own, so no stale byte reaches a file and an
    // error leaves the caller's record as it was.
    TQR4CryptoHeader made;
    made.CryptoAlgorithm = CryptoInfo.CryptoAlgorithm;
    // With craNone the block, its CRC, the mode and the password flag keep the values of the fresh
    // record.
    if (made.CryptoAlgorithm != craNone) {
        FillRandomBytes(made.ControlBlock.data(), TQR4CryptoHeader::ControlBlockSize);
        // Has to come before EncryptBuffer: CheckCryptoHeader decrypts the block first and then
        // compares, so a CRC of the enciphered bytes would reject the right password.
        made.ControlBlockCRC = UpdateCRC32(0, made.ControlBlock.data(), TQR4CryptoHeader::ControlBlockSize);
        made.CryptoMode = CryptoInfo.CryptoMode;
        try {
            EncryptBuffer(CryptoInfo, made.ControlBlock.data(), TQR4CryptoHeader::ControlBlockSize);
        } catch (...) {
            // The block may still hold plain random bytes when the encryption fails, so it is
            // cleared before the error goes on.
            made.ControlBlock.fill(0);
            throw;
        }
        made.CryptoAskPassword = CryptoInfo.Password.empty() ? 0 : 1;
    }
    Header = made;
}

void MakeCryptoHeader(const TQR4CryptoInfo& CryptoInfo, TQR4CryptoHeaderBytes& Header) {
    TQR4CryptoHeader made;
    MakeCryptoHeader(CryptoInfo, made);
    made.Write(Header);
}

bool CheckCryptoHeader(const TQR4CryptoHeader& Header, const TQR4CryptoInfo& CryptoInfo) {
    if (Header.CryptoAlgorithm != CryptoInfo.CryptoAlgorithm) return false;
    // Without encryption there is no block to test, so the mode and the CRC are ignored.
    if (CryptoInfo.CryptoAlgorithm == craNone) return true;
    if (Header.CryptoMode != CryptoInfo.CryptoMode) return false;
    // DecryptBuffer works in place, so it gets a copy; the caller's header stays enciphered and
    // the plain block is cleared below.
    TQR4CryptoHeader copy = Header;
    DecryptBuffer(CryptoInfo, copy.ControlBlock.data(), TQR4CryptoHeader::ControlBlockSize);
    const bool matches =
        UpdateCRC32(0, copy.ControlBlock.data(), TQR4CryptoHeader::ControlBlockSize) == copy.ControlBlockCRC;
    copy.ControlBlock.fill(0);
    return matches;
}

bool CheckCryptoHeader(const TQR4CryptoHeaderBytes& Header, const TQR4CryptoInfo& CryptoInfo) {
    return CheckCryptoHeader(TQR4CryptoHeader::Read(Header), CryptoInfo);
}

}  // namespace QR4Crypto

}  // namespace qr4
