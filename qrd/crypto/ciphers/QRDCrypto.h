#pragma once
// The engine's encryption parameters and the crypto adapter: enciphering and
// deciphering buffers in place with the cipher library, the CRC-32 of record
// buffers, random bytes for keys and control blocks, and the 268-byte crypto
// header that tells a wrong password or key before any page is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qrd {

// ---- Parameters ---------------------------------------------------------------

inline constexpr int32_t QRDCryptoMaxKeySize = 56;
inline constexpr int32_t QRDCryptoMaxInitVectorSize = 32;

// Raw key material; KeySize of the 56 bytes are the key. Wiped when destroyed.
struct TQRDCryptoKey {
    std::array<uint8_t, 56> Key{};
    uint16_t KeySize = 0;

    TQRDCryptoKey() = default;
    TQRDCryptoKey(const TQRDCryptoKey&) = default;
    TQRDCryptoKey& operator=(const TQRDCryptoKey&) = default;
    ~TQRDCryptoKey();
};

// The cipher choice.
enum TQRDCryptoAlgorithm : uint8_t {
    craNone = 0,
    craRijndael_128 = 1,
    craRijndael_256 = 2,
    craBlowfish = 3,
    craTwofish_128 = 4,
    craTwofish_256 = 5,
    craSquare = 6,
    craDES_Single_8 = 7,
    craDES_Double_8 = 8,
    craDES_Double_16 = 9,
    craDES_Triple_8 = 10,
    craDES_Triple_16 = 11,
    craDES_Triple_24 = 12,
};

// The engine's cipher mode.
enum TQRDCryptoMode : uint8_t {
    qcmCTS = 0,
    qcmCBC = 1,
    qcmCFB = 2,
    qcmOFB = 3,
    qcmCFS = 4,
    qcmECB = 5,
    qcmCFB8 = 6,
    qcmOFB8 = 7,
    qcmCFS8 = 8,
};

// The engine's encryption parameters. The password, key and vector bytes are
// wiped when the record is destroyed or overwritten (the password through
// SetPassword, or by assigning a whole record).
struct TQRDCryptoInfo {
    TQRDCryptoKey KeyInfo;                 // used when Password is empty
    std::array<uint8_t, 32> InitVector{};  // InitVectorSize of them are the vector
    uint16_t InitVectorSize = 0;
    std::string Password;                  // bytes; empty: the raw key is used
    uint8_t CryptoAlgorithm = craNone;     // a TQRDCryptoAlgorithm (0-12 are valid)
    uint8_t CryptoMode = qcmCTS;           // a TQRDCryptoMode (0-8 are valid)
    bool UseInitVector = false;

    TQRDCryptoInfo() = default;
    TQRDCryptoInfo(const TQRDCryptoInfo& other);
    TQRDCryptoInfo(TQRDCryptoInfo&& other) noexcept;
    TQRDCryptoInfo& operator=(const TQRDCryptoInfo& other);
    TQRDCryptoInfo& operator=(TQRDCryptoInfo&& other) noexcept;
    ~TQRDCryptoInfo();

    // Wipes the old password before taking the new one.
    void SetPassword(std::string_view value);
    // Wipes every secret byte and resets every field.
    void Clear() noexcept;

    // Every field equal (key and vector compared over their whole arrays).
    bool SameAs(const TQRDCryptoInfo& other) const noexcept;
};

struct TQRDCryptoControlBlock {
    std::array<uint8_t, 256> Data{};
};

// The parameters of a client connection.
struct TQRDConnectParams {
    bool ConnectionParamsTunning = false;
    bool PingClients = false;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;
    TQRDCryptoInfo CryptoInfo;
    std::string RemoteHost;
    int32_t RemotePort = 0;
    std::string LocalHost;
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
    int32_t PingCount = 0;
    int32_t WaitForPingAnswer = 0;
    int32_t ServerPingSleep = 0;
    int32_t CommandRetryCount = 0;
    bool KeepConnection = false;
    bool UseServerSettings = false;
};

// ---- Crypto header ------------------------------------------------------------

// Byte layout of the stored header (little-endian).
inline constexpr std::size_t CryptoHeaderControlBlockOffset = 0;    // 256 bytes
inline constexpr std::size_t CryptoHeaderControlBlockCRCOffset = 256;  // uint32
inline constexpr std::size_t CryptoHeaderAlgorithmOffset = 260;     // uint8
inline constexpr std::size_t CryptoHeaderModeOffset = 261;          // uint8
inline constexpr std::size_t CryptoHeaderAskPasswordOffset = 262;   // uint8
inline constexpr std::size_t CryptoHeaderReservedOffset = 263;      // 5 bytes
inline constexpr std::size_t CryptoHeaderSize = 268;

struct TQRDCryptoHeader {
    TQRDCryptoControlBlock ControlBlock;  // enciphered random bytes
    uint32_t ControlBlockCRC = 0;         // CRC-32 of the plain random bytes
    uint8_t CryptoAlgorithm = 0;
    uint8_t CryptoMode = 0;
    uint8_t CryptoAskPassword = 0;
    std::array<uint8_t, 5> Reserverd{};   // never set by the adapter

    // The record from its 268 stored bytes, and back (every field, so the
    // reserved bytes pass through as the record holds them).
    static TQRDCryptoHeader Read(std::span<const uint8_t, CryptoHeaderSize> bytes) noexcept;
    void Write(std::span<uint8_t, CryptoHeaderSize> bytes) const noexcept;
};

// ---- Routines -----------------------------------------------------------------

namespace QRDCrypto {

// Enciphers (deciphers) size bytes of buffer in place. Nothing happens when
// the cipher choice is 0; any other choice sets the encryption-in-use flag
// first. Raises EQRDException 10027 (unknown choice), 10028 (unknown mode),
// 10021 (raw key longer than 56 bytes), 10022 (vector longer than 32 bytes,
// or longer than 24 bytes for the 8-byte-block DES choices in the modes that
// decipher with the inverse cipher), 10023 (10024 when deciphering) for a nil
// buffer with a positive size; then the buffer is unchanged. A negative size
// raises platform::EArithmeticError. The library's own errors (a tail in
// qcmECB) pass through.
void EncryptBuffer(const TQRDCryptoInfo& cryptoInfo, void* buffer, int32_t size);
void DecryptBuffer(const TQRDCryptoInfo& cryptoInfo, void* buffer, int32_t size);

// CRC-32 (reflected 0xEDB88320) continued from crc over size bytes, without
// inversion. A negative size raises platform::EArithmeticError.
uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size);

// size bytes from the kernel's random source (platform::EOSError on failure).
// Nothing happens for size <= 0.
void FillRandomBytes(void* buffer, int32_t size);

// Fills the header of a new database or backup: with choice 0 only the
// choice byte; otherwise a fresh enciphered control block, its CRC, the
// choice, the mode and whether a password made it. The reserved bytes are
// never written.
void MakeCryptoHeader(const TQRDCryptoInfo& cryptoInfo, TQRDCryptoHeader& header);
void MakeCryptoHeader(const TQRDCryptoInfo& cryptoInfo, std::span<uint8_t, CryptoHeaderSize> header);

// Whether the parameters open data protected by the header. The choice and
// mode come from cryptoInfo, never from the header. True for choice 0.
bool CheckCryptoHeader(const TQRDCryptoHeader& header, const TQRDCryptoInfo& cryptoInfo);
bool CheckCryptoHeader(std::span<const uint8_t, CryptoHeaderSize> header,
                       const TQRDCryptoInfo& cryptoInfo);

// Each thread keeps its last keyed cipher and reuses it while the whole
// TQRDCryptoInfo of the next call is unchanged (on by default). Turning it
// off, or releasing, wipes the calling thread's kept cipher; the kept cipher
// is also wiped when replaced and when the thread ends.
void SetKeepCipher(bool keep) noexcept;
bool KeepCipher() noexcept;
void ReleaseKeptCipher() noexcept;

}  // namespace QRDCrypto

}  // namespace qrd
