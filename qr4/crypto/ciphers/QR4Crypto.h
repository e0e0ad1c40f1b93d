#pragma once
// The crypto adapter: the only door through which the older engine uses its cipher
// library. It turns the engine's encryption parameters into a keyed cipher, enciphers
// or deciphers one buffer in place, makes and checks the 268-byte crypto header (the
// stored password check), draws random bytes and wraps the engine's CRC-32.
//
// Everything stored encrypted in a format-4 database passes through EncryptBuffer and
// DecryptBuffer, so their results are part of the file format. The format fixes some
// weak choices that stay exactly as they are, because every format-4 file depends on
// them: the password becomes the key through one unsalted hash, a raw key longer than
// the cipher's key is silently cut, the vector is a fixed block of 0xFF bytes unless
// UseInitVector is set, the header proves a password by a CRC-32 over a deciphered
// control block, and mode 4 runs the cipher in ECB.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qr4/foundation/QR4Records.h"

namespace qr4 {

// ---- Parameters -------------------------------------------------------------------

inline constexpr int32_t QR4CryptoKeyBytes = 56;
inline constexpr int32_t QR4CryptoInitVectorBytes = 32;

// A raw key: KeySize leading bytes of Key are in use. Wiped when destroyed.
struct TQR4CryptoKey {
    std::array<uint8_t, QR4CryptoKeyBytes> Key{};
    uint16_t KeySize = 0;

    TQR4CryptoKey() = default;
    TQR4CryptoKey(const TQR4CryptoKey&) = default;
    TQR4CryptoKey& operator=(const TQR4CryptoKey&) = default;
    ~TQR4CryptoKey();
};

// The cipher choice.
enum TQR4CryptoAlgorithm : uint8_t {
    craNone,
    craRijndael_128,
    craRijndael_256,
    craBlowfish,
    craTwofish_128,
    craTwofish_256,
    craSquare,
    craDES_Single_8,
    craDES_Double_8,
    craDES_Double_16,
    craDES_Triple_8,
    craDES_Triple_16,
    craDES_Triple_24,
};

// The block modes the engine names; the adapter also accepts 4, which runs ECB.
enum TQR4CryptoMode : uint8_t { qcmCTS, qcmCBC, qcmCFB, qcmOFB };

// The encryption parameters of a database, a session, a backup request and the
// temporary stream. The key, the vector and the password are wiped when the record is
// destroyed or overwritten.
struct TQR4CryptoInfo {
    TQR4CryptoKey KeyInfo;                                        // used when Password is empty
    std::array<uint8_t, QR4CryptoInitVectorBytes> InitVector{};  // the first block-size bytes are used
    std::string Password;                                         // ANSI bytes; empty: the raw key
    uint8_t CryptoAlgorithm = craNone;                            // a TQR4CryptoAlgorithm, 0..12
    uint8_t CryptoMode = qcmCTS;                                  // 0..4
    bool UseInitVector = false;                                   // else the vector is 0xFF bytes

    TQR4CryptoInfo() = default;
    TQR4CryptoInfo(const TQR4CryptoInfo& other);
    TQR4CryptoInfo& operator=(const TQR4CryptoInfo& other);
    ~TQR4CryptoInfo();

    // Wipes the old password before taking the new one.
    void SetPassword(std::string_view Value);
    // Wipes every secret byte and resets every field.
    void Clear() noexcept;
    // Every field equal (key and vector over their whole arrays).
    bool SameAs(const TQR4CryptoInfo& other) const noexcept;
};

// ---- Crypto header ----------------------------------------------------------------

// The stored password check (268 bytes, little-endian) inside the file header, every
// table-list item and backup files. It holds no key, digest or password.
struct TQR4CryptoHeader {
    static constexpr int32_t StoredSize = QR4CryptoHeaderStoredSize;
    static constexpr int32_t ControlBlockSize = 256;
    static constexpr int32_t OffsetControlBlock = 0;
    static constexpr int32_t OffsetControlBlockCRC = 256;
    static constexpr int32_t OffsetCryptoAlgorithm = 260;
    static constexpr int32_t OffsetCryptoMode = 261;
    static constexpr int32_t OffsetCryptoAskPassword = 262;
    static constexpr int32_t OffsetReserverd = 263;
    static constexpr int32_t ReserverdSize = 5;

    std::array<uint8_t, ControlBlockSize> ControlBlock{};  // random bytes, stored enciphered
    uint32_t ControlBlockCRC = 0;                          // CRC-32 of the plain control block
    uint8_t CryptoAlgorithm = 0;
    uint8_t CryptoMode = 0;
    uint8_t CryptoAskPassword = 0;  // 1 when made with a password, 0 from a raw key
    std::array<uint8_t, ReserverdSize> Reserverd{};

    // Every field from and to the stored bytes.
    static TQR4CryptoHeader Read(const TQR4CryptoHeaderBytes& Bytes) noexcept;
    void Write(TQR4CryptoHeaderBytes& Bytes) const noexcept;
    TQR4CryptoHeaderBytes ToBytes() const noexcept;
};
static_assert(TQR4CryptoHeader::OffsetReserverd + TQR4CryptoHeader::ReserverdSize == TQR4CryptoHeader::StoredSize);

// ---- Connection parameters --------------------------------------------------------

// The connection parameters carried by the older database component (a plain record;
// nothing stores it).
struct TQR4ConnectParams {
    bool ConnectionParamsTunning = false;
    bool PingClients = false;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;
    TQR4CryptoInfo CryptoInfo;
    std::string RemoteHost;
    int32_t RemotePort = 0;
    int32_t LocalPort = 0;
    int32_t ServerID = 0;
    int32_t PacketSize = 0;
    int32_t MaxThreadCount = 0;
    int32_t TestPacketCount = 0;
    int32_t ConnectRetryCount = 0;
    int32_t ConnectDelay = 0;
    int32_t StartReceiveTimeOut = 0;
    int32_t ReceiveTimeOut = 0;
    int32_t ReceiveSleep = 0;
    int32_t ServerReceiveTimeOut = 0;
    int32_t ServerReceiveSleep = 0;
    int32_t MinSendTimeOut = 0;
    int32_t SendTimeOut = 0;
    int32_t MinServerSendTimeOut = 0;
    int32_t ServerSendTimeOut = 0;
    int32_t WaitForSendSleep = 0;
    int32_t ServerWaitForSendSleep = 0;
    int32_t ResendDelay = 0;
    int32_t RequestDelay = 0;
    int32_t ServerResendDelay = 0;
    int32_t ServerRequestDelay = 0;
    int32_t DisconnectRetryCount = 0;
    int32_t DisconnectDelay = 0;
    int32_t WaitForTimeOut = 0;
    int32_t WaitForMessagesSend = 0;
    int32_t WaitForServerSessionThreadTimeOut = 0;
    int32_t ThreadsTerminateDelay = 0;
    int32_t ServerThreadsTerminateDelay = 0;
    int32_t ServerSessionTerminatorSleep = 0;
    int32_t WaitForPingAnswer = 0;
    int32_t ServerPingSleep = 0;
    int32_t CommandRetryCount = 0;
    bool UseServerSettings = false;
};

// ---- Routines ---------------------------------------------------------------------

namespace QR4Crypto {

inline constexpr int32_t ErrorEncryptUnknownAlgorithm = 10699;
inline constexpr int32_t ErrorDecryptUnknownAlgorithm = 10700;
inline constexpr int32_t ErrorEncryptUnknownMode = 10701;
inline constexpr int32_t ErrorDecryptUnknownMode = 10702;
inline constexpr int32_t ErrorEncryptPartialBlock = 10703;
inline constexpr int32_t ErrorDecryptPartialBlock = 10704;
inline constexpr int32_t ErrorEncryptNilBuffer = 10705;
inline constexpr int32_t ErrorDecryptNilBuffer = 10706;

// Enciphers (deciphers) Size bytes of Buffer in place, each call starting from the
// vector. Nothing happens for choice 0. Refusals, in this order and before the buffer
// is touched: an unknown choice (10699/10700), an unknown mode (10701/10702), and in
// mode 4 a size that is not a multiple of the choice's block size (10703/10704), a
// nil Buffer with a positive Size (10705/10706). Key set-up errors of the cipher
// library pass through. A size of 0 or less changes nothing.
void EncryptBuffer(const TQR4CryptoInfo& CryptoInfo, void* Buffer, int32_t Size);
void DecryptBuffer(const TQR4CryptoInfo& CryptoInfo, void* Buffer, int32_t Size);

// The reflected CRC-32 (0xEDB88320) from CRC over Size bytes, without inversion.
// A negative size raises the platform's range-check error.
uint32_t UpdateCRC32(uint32_t CRC, const void* Buffer, int32_t Size);

// A text of Count characters with codes 1..255 from the operating system's random bytes.
void RandomText(int32_t Count, std::string& Text);
// Size random bytes from the operating system. Nothing happens for Size <= 0.
void FillRandomBytes(void* Buffer, int32_t Size);

// Fills the header: the record is zeroed first; for choice 0 only CryptoAlgorithm is
// set, otherwise a fresh enciphered control block, its CRC, the mode and whether a
// password made it. On an error the caller's header is unchanged.
void MakeCryptoHeader(const TQR4CryptoInfo& CryptoInfo, TQR4CryptoHeader& Header);
void MakeCryptoHeader(const TQR4CryptoInfo& CryptoInfo, TQR4CryptoHeaderBytes& Header);

// Whether the parameters open data protected by the header: false when the choices
// differ, or when both are ciphers and the modes differ; true for 0 against 0;
// otherwise whether the deciphered control block matches its CRC. Never changes the
// header.
bool CheckCryptoHeader(const TQR4CryptoHeader& Header, const TQR4CryptoInfo& CryptoInfo);
bool CheckCryptoHeader(const TQR4CryptoHeaderBytes& Header, const TQR4CryptoInfo& CryptoInfo);

// Each thread keeps its last keyed cipher and the parameters that keyed it; a call
// with equal parameters reuses it from the vector. The kept cipher is wiped when
// replaced, when its thread ends and at shut-down. Wipes the calling thread's one.
void ReleaseThreadCipher() noexcept;
// Wipes the kept ciphers of every thread.
void ReleaseAllCiphers() noexcept;

// Where random bytes come from (the operating system unless replaced, e.g. by a test
// double). Returns the previous source; nil restores the operating system.
using TRandomBytesSource = void (*)(void* Buffer, size_t Size);
TRandomBytesSource SetRandomBytesSource(TRandomBytesSource Source) noexcept;

}  // namespace QR4Crypto

// Nothing to start; shut-down wipes every kept cipher.
void QR4CryptoStartUp();
void QR4CryptoShutDown();

}  // namespace qr4
