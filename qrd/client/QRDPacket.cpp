/*
 * Turns packet headers and the bodies of the connect exchange into bytes and back, field by field
 * and little-endian, so struct padding never reaches the wire. A sender fills header and payload
 * and calls StampPacket last; PacketCRCValid makes the length check that TQRDPacketHeader::Read
 * and HasMagic rely on. In a connect request the check block from MakeCryptoCheckBlock travels
 * inside the body, ParseConnectRequest hands it out still enciphered, and CheckCryptoCheckBlock
 * judges it. The answer has two forms, and ReadConnectAnswer must be told which one was asked for.
 * No state is kept here: the ID counters belong to the callers, who must not share one between
 * threads without a lock.
 */
#include "qrd/client/QRDPacket.h"

#include <unistd.h>

#include <cstring>

#include "platform/os/Random.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

int32_t ReadInt32(const uint8_t* p) { return static_cast<int32_t>(ReadUInt32LE(p)); }
void WriteInt32(uint8_t* p, int32_t v) { WriteUInt32LE(p, static_cast<uint32_t>(v)); }

// The Int32 fields of the image, with their offsets and members.
struct ImageField {
    std::size_t Offset;
    int32_t TQRDConnectParams::*Member;
};
// Both image functions walk this one table, so writer and reader cannot disagree on an offset. Its
// 14 entries and the two compression bytes, handled separately, make up the image's 16 fields.
constexpr ImageField ImageInt32Fields[] = {
    {ImagePacketSizeOffset, &TQRDConnectParams::PacketSize},
    {ImageMaxThreadCountOffset, &TQRDConnectParams::MaxThreadCount},
    {ImageTestPacketCountOffset, &TQRDConnectParams::TestPacketCount},
    {ImageStartReceiveTimeOutOffset, &TQRDConnectParams::StartReceiveTimeOut},
    {ImageReceiveTimeOutOffset, &TQRDConnectParams::ReceiveTimeOut},
    {ImageReceiveSleepOffset, &TQRDConnectParams::ReceiveSleep},
    {ImageMinSendTimeOutOffset, &TQRDConnectParams::MinSendTimeOut},
    {ImageSendTimeOutOffset, &TQRDConnectParams::SendTimeOut},
    {ImageWaitForSendSleepOffset, &TQRDConnectParams::WaitForSendSleep},
    {ImageResendDelayOffset, &TQRDConnectParams::ResendDelay},
    {ImageRequestDelayOffset, &TQRDConnectParams::RequestDelay},
    {ImageWaitForTimeOutOffset, &TQRDConnectParams::WaitForTimeOut},
    {ImageThreadsTerminateDelayOffset, &TQRDConnectParams::ThreadsTerminateDelay},
    {ImagePingCountOffset, &TQRDConnectParams::PingCount},
};

}  // namespace

TQRDPacketHeader TQRDPacketHeader::Read(const uint8_t* bytes) noexcept {
    TQRDPacketHeader header;
    header.CRC = ReadUInt32LE(bytes + PacketCRCOffset);
    std::memcpy(header.Magic.data(), bytes + PacketMagicOffset, 4);
    header.DestinationID = ReadInt32(bytes + PacketDestinationIDOffset);
    header.SourceID = ReadInt32(bytes + PacketSourceIDOffset);
    header.ConnectionID = ReadInt32(bytes + PacketConnectionIDOffset);
    header.SessionID = ReadInt32(bytes + PacketSessionIDOffset);
    header.RequestID = ReadInt32(bytes + PacketRequestIDOffset);
    header.PacketNo = ReadInt32(bytes + PacketPacketNoOffset);
    header.ControlCode = bytes[PacketControlCodeOffset];
    return header;
}

// Stores the CRC member as it stands and computes nothing; StampPacket must still run afterwards,
// and it replaces both SourceID and CRC.
void TQRDPacketHeader::Write(uint8_t* bytes) const noexcept {
    WriteUInt32LE(bytes + PacketCRCOffset, CRC);
    std::memcpy(bytes + PacketMagicOffset, Magic.data(), 4);
    WriteInt32(bytes + PacketDestinationIDOffset, DestinationID);
    WriteInt32(bytes + PacketSourceIDOffset, SourceID);
    WriteInt32(bytes + PacketConnectionIDOffset, ConnectionID);
    WriteInt32(bytes + PacketSessionIDOffset, SessionID);
    WriteInt32(bytes + PacketRequestIDOffset, RequestID);
    WriteInt32(bytes + PacketPacketNoOffset, PacketNo);
    bytes[PacketControlCodeOffset] = ControlCode;
}

uint32_t PacketCRC(const uint8_t* datagram, std::size_t size) noexcept {
    // Without this the unsigned subtraction below would wrap for sizes under 4. The first four
    // bytes are left out because they hold the checksum itself.
    if (size <= PacketMagicOffset) return 0;
    return QRDCrypto::UpdateCRC32(0, datagram + PacketMagicOffset, static_cast<int32_t>(size - PacketMagicOffset));
}

// The source ID goes in first because bytes 12 to 15 are covered by the checksum. A byte changed
// from offset 4 on after this call makes the datagram fail PacketCRCValid.
void StampPacket(uint8_t* datagram, std::size_t size, int32_t sourceID) noexcept {
    WriteInt32(datagram + PacketSourceIDOffset, sourceID);
    WriteUInt32LE(datagram + PacketCRCOffset, PacketCRC(datagram, size));
}

bool PacketCRCValid(const uint8_t* datagram, std::size_t size) noexcept {
    // The size test comes first, so a shorter datagram is refused before its checksum field is
    // read.
    return size >= PacketHeaderSize && ReadUInt32LE(datagram + PacketCRCOffset) == PacketCRC(datagram, size);
}

// Reads bytes 4 to 7 without a length check; the caller must have made one.
bool HasMagic(const uint8_t* datagram, const std::array<char, 4>& magic) noexcept {
    return std::memcmp(datagram + PacketMagicOffset, magic.data(), 4) == 0;
}

// Looks at form only: 23 bytes with the right mark give false, and the time stamp and
// authentication code are not examined. Read as a little-endian Int32 the mark is 827016017, far
// above MaxPacketSize, which keeps it apart from a request body starting with its PacketSize.
bool StartsWithConnectCookie(const uint8_t* bytes, std::size_t size) noexcept {
    return size >= ConnectCookieSize && std::memcmp(bytes, ConnectCookieMark.data(), ConnectCookieMark.size()) == 0;
}

int32_t DrawLocalClientID() {
    // Rejection keeps the draw uniform: 2^31 values above the range's largest multiple fall away.
    constexpr uint32_t span = static_cast<uint32_t>(MaxLocalClientID - MinLocalClientID) + 1;
    // The span is 2147482623 and fits twice into 32 bits, so limit is 4294965246 and only the top
    // 2050 values are drawn again. An accepted 0 and an accepted 2147482623 both give 1024; the
    // largest remainder gives 2147483646.
    constexpr uint32_t limit = (0xFFFFFFFFu / span) * span;
    for (;;) {
        uint32_t value = 0;
        platform::RandomBytes(&value, sizeof value);
        if (value < limit) return MinLocalClientID + static_cast<int32_t>(value % span);
    }
}

// Increases first and returns the new value, so FirstConnectionCounter itself is never the first
// ID: -2147483647 gives -2147483646. The unsigned sum makes the wrap defined, where a signed
// overflow would not be.
int32_t NextConnectionID(int32_t& counter) noexcept {
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
    return counter;
}

// Returns the value held and leaves the following one in the counter, the reverse of
// NextConnectionID. After 1 come 0 and then -2: taking 0 moves the counter to -1, which the second
// test replaces at once. The first test covers a counter that arrives already at -1.
int32_t NextClientSessionID(int32_t& counter) noexcept {
    if (counter == ListenOnlySessionID) counter = -2;
    const int32_t id = counter;
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) - 1u);
    if (counter == ListenOnlySessionID) counter = -2;
    return id;
}

int32_t NextRequestID(int32_t current) noexcept {
    // From -1 the sum is 0 and becomes 1; from 2147483647 it goes on to -2147483648.
    const uint32_t next = static_cast<uint32_t>(current) + 1u;
    return static_cast<int32_t>(next == 0 ? 1u : next);
}

// Unlike request numbers, 0 is not skipped: -1 is followed by 0.
int32_t NextMessageID(int32_t current) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(current) + 1u);
}

void WriteConnectParamsImage(const TQRDConnectParams& params, uint8_t* image) noexcept {
    // Must come before the fields are written; it also clears the gaps between them, so no stale
    // memory of the buffer is sent.
    std::memset(image, 0, ConnectParamsImageSize);
    image[ImageCompressionAlgorithmOffset] = params.CompressionAlgorithm;
    image[ImageCompressionModeOffset] = params.CompressionMode;
    for (const ImageField& field : ImageInt32Fields) WriteInt32(image + field.Offset, params.*field.Member);
}

void ReadConnectParamsImage(const uint8_t* image, TQRDConnectParams& params) noexcept {
    params.CompressionAlgorithm = image[ImageCompressionAlgorithmOffset];
    params.CompressionMode = image[ImageCompressionModeOffset];
    for (const ImageField& field : ImageInt32Fields) params.*field.Member = ReadInt32(image + field.Offset);
}

std::array<uint8_t, CryptoCheckBlockSize> MakeCryptoCheckBlock(const TQRDCryptoInfo& cryptoInfo) {
    std::array<uint8_t, CryptoCheckBlockSize> block{};
    uint8_t* random = block.data() + 8;
    QRDCrypto::FillRandomBytes(random, CryptoCheckRandomSize);
    WriteInt32(block.data(), CryptoCheckRandomSize);
    // Taken over the plain bytes, so it has to precede the encryption, which works in place. The
    // length and this CRC stay readable in bytes 0 to 7; only the 512 bytes from offset 8 are
    // enciphered.
    WriteUInt32LE(block.data() + 4, QRDCrypto::UpdateCRC32(0, random, CryptoCheckRandomSize));
    QRDCrypto::EncryptBuffer(cryptoInfo, random, CryptoCheckRandomSize);
    return block;
}

bool CheckCryptoCheckBlock(const TQRDCryptoInfo& cryptoInfo, const uint8_t* block, std::size_t size) {
    if (size != CryptoCheckBlockSize || ReadInt32(block) != CryptoCheckRandomSize) return false;
    // Deciphers a copy, so the caller's block stays unchanged.
    std::array<uint8_t, CryptoCheckRandomSize> plain{};
    std::memcpy(plain.data(), block + 8, plain.size());
    QRDCrypto::DecryptBuffer(cryptoInfo, plain.data(), CryptoCheckRandomSize);
    const bool ok = QRDCrypto::UpdateCRC32(0, plain.data(), CryptoCheckRandomSize) == ReadUInt32LE(block + 4);
    // The deciphered bytes are the key stream's witness: not left behind.
    std::memset(plain.data(), 0, plain.size());
    return ok;
}

std::vector<uint8_t> BuildConnectRequest(const TQRDConnectParams& params, std::string_view programName) {
    const bool withBlock = params.CryptoInfo.CryptoAlgorithm != 0;
    const std::size_t blockSize = withBlock ? CryptoCheckBlockSize : 0;
    // Everything starts as zero, and the extra byte is the name's terminator. The name "abc" gives
    // 11 + 0 + 3 + 1 = 15 bytes without a cipher and 535 with one.
    std::vector<uint8_t> body(ConnectRequestFixedSize + blockSize + programName.size() + 1, 0);
    WriteInt32(body.data(), params.PacketSize);
    body[4] = params.CompressionAlgorithm;
    body[5] = params.CompressionMode;
    body[6] = params.UseServerSettings ? 1 : 0;
    WriteInt32(body.data() + 7, static_cast<int32_t>(blockSize));
    if (withBlock) {
        const auto block = MakeCryptoCheckBlock(params.CryptoInfo);
        std::memcpy(body.data() + ConnectRequestFixedSize, block.data(), block.size());
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!programName.empty())
        std::memcpy(body.data() + ConnectRequestFixedSize + blockSize, programName.data(), programName.size());
    return body;
}

// Expects the body without a connect cookie in front. The request is filled only after the last
// check, so a false result leaves it untouched; bytes after the name's zero are ignored.
bool ParseConnectRequest(const uint8_t* body, std::size_t size, TQRDConnectRequest& request) {
    if (size < ConnectRequestFixedSize + 1) return false;
    const int32_t blockSize = ReadInt32(body + 7);
    // Refusing other lengths here, negative ones included, keeps the conversion to size_t and the
    // offset below in range. With 520 the name starts at 531 and the body needs at least 532
    // bytes.
    if (blockSize != 0 && blockSize != static_cast<int32_t>(CryptoCheckBlockSize)) return false;
    const std::size_t nameOffset = ConnectRequestFixedSize + static_cast<std::size_t>(blockSize);
    if (size < nameOffset + 1) return false;
    const auto* name = reinterpret_cast<const char*>(body + nameOffset);
    const void* zero = std::memchr(name, 0, size - nameOffset);
    if (zero == nullptr) return false;
    request.PacketSize = ReadInt32(body);
    request.CompressionAlgorithm = body[4];
    request.CompressionMode = body[5];
    request.UseServerSettings = body[6] != 0;
    request.CryptoCheckBlock.assign(body + ConnectRequestFixedSize, body + nameOffset);
    request.ProgramName.assign(name, static_cast<const char*>(zero));
    return true;
}

std::string CurrentProgramName() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating zero and cuts a long path silently, so a result that fills the
    // buffer counts as unreadable.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "UNKNOWN";
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::vector<uint8_t> BuildShortConnectAnswer(int32_t packetSize, uint8_t compressionAlgorithm,
                                             uint8_t compressionMode, int32_t serverSessionID) {
    // Byte 6 keeps its zero; the session ID starts at 7 without alignment.
    std::vector<uint8_t> body(ShortConnectAnswerSize, 0);
    WriteInt32(body.data(), packetSize);
    body[4] = compressionAlgorithm;
    body[5] = compressionMode;
    WriteInt32(body.data() + ShortAnswerServerSessionIDOffset, serverSessionID);
    return body;
}

std::vector<uint8_t> BuildImageConnectAnswer(const TQRDConnectParams& serverParams, int32_t serverSessionID) {
    std::vector<uint8_t> body(ImageConnectAnswerSize, 0);
    WriteConnectParamsImage(serverParams, body.data());
    WriteInt32(body.data() + ConnectParamsImageSize, serverSessionID);
    return body;
}

// The form follows useServerSettings, not the body, so the flag must match the one sent in the
// request: an 11-byte answer fails when it is set. Longer bodies are accepted, and a false result
// leaves the answer unchanged.
bool ReadConnectAnswer(const uint8_t* body, std::size_t size, bool useServerSettings, TQRDConnectAnswer& answer) {
    if (useServerSettings) {
        if (size < ImageConnectAnswerSize) return false;
        ReadConnectParamsImage(body, answer.Settings);
        answer.ServerSessionID = ReadInt32(body + ConnectParamsImageSize);
        return true;
    }
    if (size < ShortConnectAnswerSize) return false;
    answer.Settings.PacketSize = ReadInt32(body);
    answer.Settings.CompressionAlgorithm = body[4];
    answer.Settings.CompressionMode = body[5];
    answer.ServerSessionID = ReadInt32(body + ShortAnswerServerSessionIDOffset);
    return true;
}

}  // namespace qrd
