#pragma once
// The packet: its 33-byte header read and written field by field, the control codes,
// the stamping and checking of the checksum, the identifiers and their wrap-around
// counters, the connect request and answer bodies, the connect-parameters image and
// the crypto check block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace qrd {

// ---- Header ---------------------------------------------------------------------

inline constexpr std::size_t PacketCRCOffset = 0;            // UInt32
inline constexpr std::size_t PacketMagicOffset = 4;          // 4 ASCII characters
inline constexpr std::size_t PacketDestinationIDOffset = 8;  // Int32
inline constexpr std::size_t PacketSourceIDOffset = 12;      // Int32
inline constexpr std::size_t PacketConnectionIDOffset = 16;  // Int32
inline constexpr std::size_t PacketSessionIDOffset = 20;     // Int32
inline constexpr std::size_t PacketRequestIDOffset = 24;     // Int32
inline constexpr std::size_t PacketPacketNoOffset = 28;      // Int32
inline constexpr std::size_t PacketControlCodeOffset = 32;   // byte
inline constexpr std::size_t PacketHeaderSize = 33;
static_assert(PacketControlCodeOffset + 1 == PacketHeaderSize, "the packet header is 33 bytes");

// The largest datagram (and PacketSize) the transport takes.
inline constexpr int32_t MaxPacketSize = 65507;
inline constexpr int32_t DefaultPacketSize = 1464;
inline constexpr int32_t DefaultServerPort = 12007;

inline constexpr std::array<char, 4> ClientMagic{'Q', 'D', 'S', '1'};  // client to server
inline constexpr std::array<char, 4> ServerMagic{'Q', 'D', 'S', '2'};  // server to client

struct TQRDPacketHeader {
    uint32_t CRC = 0;
    std::array<char, 4> Magic{};
    int32_t DestinationID = 0;
    int32_t SourceID = 0;
    int32_t ConnectionID = 0;
    int32_t SessionID = 0;
    int32_t RequestID = 0;
    int32_t PacketNo = 0;
    uint8_t ControlCode = 0;  // the byte as sent; SignedControlCode reads it as the receiver does

    // From the first 33 bytes of a datagram (the caller checked the length).
    static TQRDPacketHeader Read(const uint8_t* bytes) noexcept;
    // Into the first 33 bytes of a datagram, every field including CRC.
    void Write(uint8_t* bytes) const noexcept;
};

// ---- Control codes ------------------------------------------------------------------

// The byte values as sent.
inline constexpr uint8_t pcData = 0;
inline constexpr uint8_t pcConnect = 1;
inline constexpr uint8_t pcConnectAnswer = 2;
inline constexpr uint8_t pcMessage = 3;
inline constexpr uint8_t pcEchoTest = 4;
inline constexpr uint8_t pcTuneTest = 5;
inline constexpr uint8_t pcTuneResult = 6;
inline constexpr uint8_t pcPing = 7;
// The server's answer to a connect request without a valid cookie: one packet whose payload
// is a connect cookie; the client sends its connect request again behind that cookie.
inline constexpr uint8_t pcConnectCookie = 8;
inline constexpr uint8_t pcCommand = 10;
inline constexpr uint8_t pcAnswerData31 = 31;  // further answer data, handled like pcCommand
inline constexpr uint8_t pcAnswerData32 = 32;
inline constexpr uint8_t pcLastPacket = 64;    // added to the code of a transfer's last packet
inline constexpr uint8_t pcDisconnect = 201;
inline constexpr uint8_t pcMessageCancel = 251;
inline constexpr uint8_t pcResendMessagePacket = 252;
inline constexpr uint8_t pcMessageReceived = 253;
inline constexpr uint8_t pcResendPacket = 254;
inline constexpr uint8_t pcReceived = 255;

// The receiver's signed reading of a code byte: 201 is -55, 251..255 are -5..-1.
constexpr int8_t SignedControlCode(uint8_t code) noexcept { return static_cast<int8_t>(code); }

// The code of packet k of a transfer with the given code: the last packet's code is
// increased by pcLastPacket, except for a cancel.
constexpr uint8_t TransferPacketCode(uint8_t code, bool last) noexcept {
    return last && code != pcMessageCancel ? static_cast<uint8_t>(code + pcLastPacket) : code;
}
// Whether a code is a data code with the last-packet mark (64..127 from the data codes
// 0..63), and the code without the mark.
constexpr bool IsLastPacketCode(uint8_t code) noexcept { return code >= pcLastPacket && code < 128; }
constexpr uint8_t BaseControlCode(uint8_t code) noexcept {
    return IsLastPacketCode(code) ? static_cast<uint8_t>(code - pcLastPacket) : code;
}
// Control packets are exactly 33 bytes.
constexpr bool IsControlPacketCode(uint8_t code) noexcept {
    return code == pcPing || code == pcDisconnect || code >= pcMessageCancel;
}

// ---- Checksum -----------------------------------------------------------------------

// CRC-32 from 0 without final inversion over bytes 4 to the end of a datagram.
uint32_t PacketCRC(const uint8_t* datagram, std::size_t size) noexcept;
// Writes SourceID, then the CRC over the result: the last step before a datagram leaves.
void StampPacket(uint8_t* datagram, std::size_t size, int32_t sourceID) noexcept;
// Whether a datagram of at least 33 bytes carries its own checksum.
bool PacketCRCValid(const uint8_t* datagram, std::size_t size) noexcept;
bool HasMagic(const uint8_t* datagram, const std::array<char, 4>& magic) noexcept;

// ---- Identifiers ---------------------------------------------------------------------

inline constexpr int32_t MinLocalClientID = 1024;
inline constexpr int32_t MaxLocalClientID = 2147483646;
// A local client ID from the kernel's random source, uniform in 1024 .. 2147483646.
int32_t DrawLocalClientID();

// The connection counter before the first connection; each connection increases it.
inline constexpr int32_t FirstConnectionCounter = -2147483647;
// The next connection ID (the counter increased, wrapping).
int32_t NextConnectionID(int32_t& counter) noexcept;

// The session counter's first value: it holds the next client session ID.
inline constexpr int32_t FirstClientSessionID = 2147483647;
inline constexpr int32_t ListenOnlySessionID = -1;
// Takes the next client session ID and counts down, wrapping from -2147483648 to
// 2147483647 and never giving -1.
int32_t NextClientSessionID(int32_t& counter) noexcept;

// The request number after current: increased by one, wrapping, skipping 0 (the
// connect request's number).
int32_t NextRequestID(int32_t current) noexcept;
// The message number after current, wrapping.
int32_t NextMessageID(int32_t current) noexcept;
// Serial-number order of request numbers: the signed difference a - b, so that the order
// holds across a wrap.
constexpr int32_t RequestIDDistance(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// ---- Connect-parameters image ------------------------------------------------------

inline constexpr std::size_t ConnectParamsImageSize = 253;
// Offsets of the fields a connect answer carries.
inline constexpr std::size_t ImageCompressionAlgorithmOffset = 2;  // byte
inline constexpr std::size_t ImageCompressionModeOffset = 3;       // byte
inline constexpr std::size_t ImagePacketSizeOffset = 123;
inline constexpr std::size_t ImageMaxThreadCountOffset = 127;
inline constexpr std::size_t ImageTestPacketCountOffset = 131;
inline constexpr std::size_t ImageStartReceiveTimeOutOffset = 143;
inline constexpr std::size_t ImageReceiveTimeOutOffset = 147;
inline constexpr std::size_t ImageReceiveSleepOffset = 151;
inline constexpr std::size_t ImageMinSendTimeOutOffset = 163;
inline constexpr std::size_t ImageSendTimeOutOffset = 167;
inline constexpr std::size_t ImageWaitForSendSleepOffset = 179;
inline constexpr std::size_t ImageResendDelayOffset = 187;
inline constexpr std::size_t ImageRequestDelayOffset = 191;
inline constexpr std::size_t ImageWaitForTimeOutOffset = 211;
inline constexpr std::size_t ImageThreadsTerminateDelayOffset = 223;
inline constexpr std::size_t ImagePingCountOffset = 235;

// Writes the 16 fields a client reads at their offsets and zero everywhere else: no key,
// vector, password or string reference of the server's parameters leaves it.
void WriteConnectParamsImage(const TQRDConnectParams& params, uint8_t* image) noexcept;
// Reads the 16 fields into params (the other fields stay as they were).
void ReadConnectParamsImage(const uint8_t* image, TQRDConnectParams& params) noexcept;

// ---- Connect request ------------------------------------------------------------

inline constexpr int32_t CryptoCheckRandomSize = 512;
inline constexpr std::size_t CryptoCheckBlockSize = 520;
inline constexpr std::size_t ConnectRequestFixedSize = 11;

// Int32 512, the CRC-32 of 512 fresh random bytes, and those bytes enciphered with the
// transport parameters.
std::array<uint8_t, CryptoCheckBlockSize> MakeCryptoCheckBlock(const TQRDCryptoInfo& cryptoInfo);
// Whether a block deciphers with the transport parameters to bytes of its CRC.
bool CheckCryptoCheckBlock(const TQRDCryptoInfo& cryptoInfo, const uint8_t* block, std::size_t size);

// The body of a connect request (sent unpacked): the session's PacketSize, compression
// algorithm and mode, UseServerSettings as 0 or 1, the check block with a transport
// cipher, and the zero-terminated program name.
std::vector<uint8_t> BuildConnectRequest(const TQRDConnectParams& params, std::string_view programName);

struct TQRDConnectRequest {
    int32_t PacketSize = 0;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;
    bool UseServerSettings = false;
    std::vector<uint8_t> CryptoCheckBlock;  // empty or 520 bytes
    std::string ProgramName;
};
// False for a body that is not a connect request: too short, a block length other than
// 0 or 520, or no terminating zero after the name.
bool ParseConnectRequest(const uint8_t* body, std::size_t size, TQRDConnectRequest& request);

// ---- Connect cookie ----------------------------------------------------------------

// A connect cookie: "QCK1", a UInt32 time stamp of the server and a 16-byte
// authentication code of the server over the client's address, port, identifiers and the
// time stamp. A connect request that carries one has it in front of its body; as an Int32
// the mark is no valid PacketSize, so a request without a cookie is never taken for one.
inline constexpr std::size_t ConnectCookieSize = 24;
inline constexpr std::array<char, 4> ConnectCookieMark{'Q', 'C', 'K', '1'};
using TQRDConnectCookie = std::array<uint8_t, ConnectCookieSize>;
// Whether bytes begin with a connect cookie (its mark, and room for the whole of it).
bool StartsWithConnectCookie(const uint8_t* bytes, std::size_t size) noexcept;

// The client program's full file name, "UNKNOWN" when it cannot be read.
std::string CurrentProgramName();

// ---- Connect answer -----------------------------------------------------------------

inline constexpr std::size_t ShortConnectAnswerSize = 11;
inline constexpr std::size_t ShortAnswerServerSessionIDOffset = 7;
inline constexpr std::size_t ImageConnectAnswerSize = ConnectParamsImageSize + 4;

// The short answer: PacketSize, algorithm, mode, one unread byte, the server session ID.
std::vector<uint8_t> BuildShortConnectAnswer(int32_t packetSize, uint8_t compressionAlgorithm,
                                             uint8_t compressionMode, int32_t serverSessionID);
// The image answer: the server's parameters image, then the server session ID.
std::vector<uint8_t> BuildImageConnectAnswer(const TQRDConnectParams& serverParams, int32_t serverSessionID);

struct TQRDConnectAnswer {
    TQRDConnectParams Settings;  // with the image: its 16 fields; otherwise PacketSize and compression
    int32_t ServerSessionID = 0;
};
// False when the body is too short for its form.
bool ReadConnectAnswer(const uint8_t* body, std::size_t size, bool useServerSettings, TQRDConnectAnswer& answer);

}  // namespace qrd
