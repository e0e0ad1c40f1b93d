/*
 * Fixes the packet format byte by byte: the header and its checksum, the control codes, the
 * numbering of connections, sessions and requests, and the bodies of the connect request and its
 * answer. Most checks build a packet, compare it with bytes or offsets written out by hand, then
 * read it back, so a mistake shared by writer and reader does not cancel out. Damaged or shortened
 * input must be refused with false.
 */
#include "qrd/client/QRDPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "qrd/foundation/QRDValueBytes.h"

namespace {

using namespace qrd;

// Every call with the same mode gives the same settings, so a test that then changes only the
// password shows the effect of the password alone.
TQRDCryptoInfo TransportCipher(uint8_t mode = qcmCBC) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = craRijndael_128;
    info.CryptoMode = mode;
    info.SetPassword("transport secret");
    return info;
}

TEST(PacketHeader, IsWrittenFieldByFieldAndStampedWithItsChecksum) {
    TQRDPacketHeader header;
    header.Magic = ClientMagic;
    header.DestinationID = 0;
    // As an unsigned number this is 0x80000002, hence the bytes 02 00 00 80 below.
    header.ConnectionID = -2147483646;
    header.SessionID = 7;
    header.RequestID = 3;
    header.PacketNo = 1;
    header.ControlCode = TransferPacketCode(pcCommand, true);
    uint8_t bytes[PacketHeaderSize];
    header.Write(bytes);
    // Fills in the source ID, which the header above leaves unset, and then the checksum. The
    // order matters because the checksum covers the source: 5000 is 0x1388, stored as 88 13.
    StampPacket(bytes, sizeof bytes, 5000);
    const uint8_t expected[PacketHeaderSize - 4] = {
        'Q',  'D',  'S',  '1',                     // magic
        0x00, 0x00, 0x00, 0x00,                    // destination: ServerID 0
        0x88, 0x13, 0x00, 0x00,                    // source: 5000
        0x02, 0x00, 0x00, 0x80,                    // connection -2147483646
        0x07, 0x00, 0x00, 0x00,                    // session 7
        0x03, 0x00, 0x00, 0x00,                    // request 3
        0x01, 0x00, 0x00, 0x00,                    // packet 1
        74,                                        // pcCommand + pcLastPacket
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + PacketHeaderSize),
              std::vector<uint8_t>(expected, expected + sizeof expected));
    // The checksum occupies the first four bytes, so it is computed over the rest.
    EXPECT_EQ(ReadUInt32LE(bytes), QRDCrypto::UpdateCRC32(0, bytes + 4, PacketHeaderSize - 4));
    EXPECT_TRUE(PacketCRCValid(bytes, sizeof bytes));
    EXPECT_TRUE(HasMagic(bytes, ClientMagic));
    EXPECT_FALSE(HasMagic(bytes, ServerMagic));

    const TQRDPacketHeader read = TQRDPacketHeader::Read(bytes);
    EXPECT_EQ(read.SourceID, 5000);
    EXPECT_EQ(read.ConnectionID, -2147483646);
    EXPECT_EQ(read.SessionID, 7);
    EXPECT_EQ(read.RequestID, 3);
    EXPECT_EQ(read.PacketNo, 1);
    EXPECT_EQ(read.ControlCode, 74);
    EXPECT_EQ(read.CRC, ReadUInt32LE(bytes));

    // The checksum covers the stamped source: a change after stamping fails it.
    WriteUInt32LE(bytes + PacketSourceIDOffset, 5001);
    EXPECT_FALSE(PacketCRCValid(bytes, sizeof bytes));
    EXPECT_FALSE(PacketCRCValid(bytes, PacketHeaderSize - 1));
}

TEST(PacketHeader, ChecksumCoversThePayloadFromByteFour) {
    // Pins the variant in use. The common CRC-32 of "abc" is 0x352441C2, so a stock library
    // routine cannot simply take its place.
    EXPECT_EQ(QRDCrypto::UpdateCRC32(0, "abc", 3), 0xCA6598D0u);
    std::vector<uint8_t> datagram(PacketHeaderSize + 3, 0);
    std::memcpy(datagram.data() + PacketHeaderSize, "abc", 3);
    StampPacket(datagram.data(), datagram.size(), 1234);
    EXPECT_TRUE(PacketCRCValid(datagram.data(), datagram.size()));
    // One flipped bit in the last payload byte is enough to fail the check.
    datagram.back() ^= 1;
    EXPECT_FALSE(PacketCRCValid(datagram.data(), datagram.size()));
    // The stored checksum itself is outside what it covers.
    EXPECT_EQ(PacketCRC(datagram.data(), datagram.size()),
              QRDCrypto::UpdateCRC32(0, datagram.data() + 4, static_cast<int32_t>(datagram.size() - 4)));
}

TEST(ControlCodes, ReadSignedByTheReceiverAndMarkTheLastPacket) {
    struct Case {
        uint8_t Byte;
        int8_t Signed;
    };
    // Codes above 127 turn negative when read as signed: 201 - 256 = -55 and 251 - 256 = -5.
    // Smaller ones stay as they are.
    for (const Case& c : {Case{201, -55}, Case{255, -1}, Case{251, -5}, Case{74, 74}, Case{0, 0}})
        EXPECT_EQ(SignedControlCode(c.Byte), c.Signed) << int(c.Byte);
    EXPECT_EQ(SignedControlCode(pcDisconnect), -55);
    EXPECT_EQ(SignedControlCode(pcReceived), -1);

    EXPECT_EQ(TransferPacketCode(pcData, true), 64);
    EXPECT_EQ(TransferPacketCode(pcMessage, true), 67);
    EXPECT_EQ(TransferPacketCode(pcCommand, true), 74);
    EXPECT_EQ(TransferPacketCode(pcCommand, false), pcCommand);
    // Only transfer packets take the last-packet mark; a control code comes back unchanged.
    EXPECT_EQ(TransferPacketCode(pcMessageCancel, true), pcMessageCancel);
    EXPECT_TRUE(IsLastPacketCode(74));
    EXPECT_FALSE(IsLastPacketCode(pcCommand));
    // pcDisconnect is 201, which has the 64 bit set just as 74 does, so testing that bit alone
    // would mistake it for a last packet.
    EXPECT_FALSE(IsLastPacketCode(pcDisconnect));
    EXPECT_EQ(BaseControlCode(67), pcMessage);
    // 255 also has that bit set, and must not lose it when the mark is removed.
    EXPECT_EQ(BaseControlCode(pcReceived), pcReceived);
    for (uint8_t code : {pcPing, pcDisconnect, pcMessageCancel, pcResendMessagePacket, pcMessageReceived,
                         pcResendPacket, pcReceived})
        EXPECT_TRUE(IsControlPacketCode(code)) << int(code);
    // The mark does not turn a command into a control packet, so 74 belongs in this list.
    for (uint8_t code : {pcData, pcConnect, pcConnectAnswer, pcMessage, pcCommand, uint8_t{74}})
        EXPECT_FALSE(IsControlPacketCode(code)) << int(code);
}

TEST(PacketIdentifiers, CountersStartWhereTheWireExpectsAndWrapWithoutOverflow) {
    int32_t connections = FirstConnectionCounter;
    // The counter is raised first and then returned, so the first ID is one above the starting
    // value.
    EXPECT_EQ(NextConnectionID(connections), -2147483646);
    EXPECT_EQ(NextConnectionID(connections), -2147483645);
    connections = 2147483647;
    // Behind the highest value comes the lowest. It is spelled as a difference because 2147483648
    // does not fit an int.
    EXPECT_EQ(NextConnectionID(connections), -2147483647 - 1);

    int32_t sessions = FirstClientSessionID;
    // Session IDs run downward, and the current value is handed out before the counter moves.
    EXPECT_EQ(NextClientSessionID(sessions), 2147483647);
    EXPECT_EQ(NextClientSessionID(sessions), 2147483646);
    EXPECT_EQ(NextClientSessionID(sessions), 2147483645);
    sessions = -2147483647 - 1;
    // The lowest value is still handed out; the step after it wraps to the highest.
    EXPECT_EQ(NextClientSessionID(sessions), -2147483647 - 1);
    EXPECT_EQ(NextClientSessionID(sessions), 2147483647);
    sessions = 1;
    EXPECT_EQ(NextClientSessionID(sessions), 1);
    EXPECT_EQ(NextClientSessionID(sessions), 0);
    EXPECT_EQ(NextClientSessionID(sessions), -2) << "-1 is the listen-only session's";
    // A counter that already stands on -1 skips it too, instead of handing it out once.
    sessions = -1;
    EXPECT_EQ(NextClientSessionID(sessions), -2);

    EXPECT_EQ(NextRequestID(0), 1);
    EXPECT_EQ(NextRequestID(2147483647), -2147483647 - 1);
    // Request numbers rise by one but pass over 0, so -1 is followed by 1. Message numbers have no
    // such gap and go from -1 to 0.
    EXPECT_EQ(NextRequestID(-1), 1) << "0 is the connect request's number";
    EXPECT_EQ(NextMessageID(-1), 0);
    EXPECT_EQ(NextMessageID(2147483647), -2147483647 - 1);

    // Serial-number order across the wrap: 2147483647 is older than -2147483648.
    EXPECT_LT(RequestIDDistance(2147483647, -2147483647 - 1), 0);
    // -2147483648 - 2147483647 is -4294967295, which is 1 modulo 2^32, so the wrapped number
    // counts as the newer one.
    EXPECT_GT(RequestIDDistance(-2147483647 - 1, 2147483647), 0);
    EXPECT_EQ(RequestIDDistance(5, 5), 0);
    EXPECT_LT(RequestIDDistance(4, 5), 0);
}

TEST(PacketIdentifiers, LocalClientIDsComeFromTheKernelWithinTheirRange) {
    std::set<int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const int32_t id = DrawLocalClientID();
        ASSERT_GE(id, MinLocalClientID);
        ASSERT_LE(id, MaxLocalClientID);
        seen.insert(id);
    }
    // Random draws may repeat, so a few duplicates are allowed: at least 196 of the 200 must
    // differ.
    EXPECT_GT(seen.size(), 195u);
}

TEST(ConnectRequest, CarriesTheSettingsTheCheckBlockAndTheProgramName) {
    TQRDConnectParams params;
    params.PacketSize = 1464;
    params.CompressionAlgorithm = 1;
    params.CompressionMode = 6;
    params.UseServerSettings = true;
    const std::vector<uint8_t> plain = BuildConnectRequest(params, "/x/app");
    ASSERT_EQ(plain.size(), 18u);
    // 1464 is 0x05B8, stored as B8 05 00 00. Algorithm, mode, the settings flag and a 4-byte block
    // length make 11 fixed bytes; the six characters of the name and its zero bring the total to
    // 18.
    const uint8_t expected[18] = {0xB8, 0x05, 0, 0, 1, 6, 1, 0, 0, 0, 0, '/', 'x', '/', 'a', 'p', 'p', 0};
    EXPECT_EQ(plain, std::vector<uint8_t>(expected, expected + 18));
    TQRDConnectRequest parsed;
    ASSERT_TRUE(ParseConnectRequest(plain.data(), plain.size(), parsed));
    EXPECT_EQ(parsed.PacketSize, 1464);
    EXPECT_EQ(parsed.CompressionAlgorithm, 1);
    EXPECT_EQ(parsed.CompressionMode, 6);
    EXPECT_TRUE(parsed.UseServerSettings);
    EXPECT_TRUE(parsed.CryptoCheckBlock.empty());
    EXPECT_EQ(parsed.ProgramName, "/x/app");

    params.UseServerSettings = false;
    params.CryptoInfo = TransportCipher();
    const std::vector<uint8_t> ciphered = BuildConnectRequest(params, "/x/app");
    // The same 18 bytes plus a check block of 520, placed between the length field and the name.
    ASSERT_EQ(ciphered.size(), 538u);
    EXPECT_EQ(ciphered[6], 0);
    EXPECT_EQ(ReadUInt32LE(ciphered.data() + 7), 520u);
    // The block starts at byte 11 with its own length of 512, then a CRC at 15 and the ciphered
    // bytes from 19: 4 + 4 + 512 = 520.
    EXPECT_EQ(ReadUInt32LE(ciphered.data() + 11), 512u);
    // The check block's CRC is the CRC of its deciphered 512 bytes.
    std::vector<uint8_t> random(ciphered.begin() + 19, ciphered.begin() + 19 + 512);
    // Deciphers a copy in place, so the request itself stays intact for the checks that follow.
    QRDCrypto::DecryptBuffer(params.CryptoInfo, random.data(), 512);
    EXPECT_EQ(ReadUInt32LE(ciphered.data() + 15), QRDCrypto::UpdateCRC32(0, random.data(), 512));
    EXPECT_TRUE(CheckCryptoCheckBlock(params.CryptoInfo, ciphered.data() + 11, 520));
    ASSERT_TRUE(ParseConnectRequest(ciphered.data(), ciphered.size(), parsed));
    EXPECT_EQ(parsed.CryptoCheckBlock.size(), 520u);
    EXPECT_EQ(parsed.ProgramName, "/x/app");

    // Another password does not pass the check; a damaged block neither.
    TQRDCryptoInfo other = TransportCipher();
    other.SetPassword("another secret");
    EXPECT_FALSE(CheckCryptoCheckBlock(other, ciphered.data() + 11, 520));
    std::vector<uint8_t> damaged(ciphered.begin() + 11, ciphered.begin() + 11 + 520);
    // Byte 100 of the block lies in the ciphered part, so the deciphered bytes no longer match the
    // stored CRC.
    damaged[100] ^= 0x10;
    EXPECT_FALSE(CheckCryptoCheckBlock(params.CryptoInfo, damaged.data(), damaged.size()));
    // The length must be exactly 520; one byte less is refused.
    EXPECT_FALSE(CheckCryptoCheckBlock(params.CryptoInfo, ciphered.data() + 11, 519));
}

TEST(ConnectRequest, MalformedBodiesAreRefused) {
    TQRDConnectParams params;
    params.PacketSize = 1464;
    // Without a cipher the block length is 0, so the body has 11 fixed bytes, "app" and a zero, 15
    // in all. The cases below start from it.
    std::vector<uint8_t> body = BuildConnectRequest(params, "app");
    TQRDConnectRequest parsed;
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
    };
    std::vector<uint8_t> noZero = body;
    noZero.pop_back();
    std::vector<uint8_t> badLength = body;
    WriteUInt32LE(badLength.data() + 7, 519);
    std::vector<uint8_t> blockTooShort = body;
    // 520 is the proper length of a block, but only four bytes follow the field.
    WriteUInt32LE(blockTooShort.data() + 7, 520);
    std::vector<uint8_t> negative = body;
    // Read as a signed number this is -1, which must not pass as a length.
    WriteUInt32LE(negative.data() + 7, 0xFFFFFFFF);
    const Case cases[] = {
        {"empty", {}},
        {"fixed part only", std::vector<uint8_t>(body.begin(), body.begin() + 11)},
        {"no terminating zero", noZero},
        {"block length 519", badLength},
        {"block beyond the body", blockTooShort},
        {"negative block length", negative},
    };
    for (const Case& c : cases) EXPECT_FALSE(ParseConnectRequest(c.Bytes.data(), c.Bytes.size(), parsed)) << c.What;
    // An empty name is still a request.
    const std::vector<uint8_t> unnamed = BuildConnectRequest(params, "");
    ASSERT_TRUE(ParseConnectRequest(unnamed.data(), unnamed.size(), parsed));
    EXPECT_EQ(parsed.ProgramName, "");
    EXPECT_FALSE(CurrentProgramName().empty());
    EXPECT_NE(CurrentProgramName(), "UNKNOWN");
}

TEST(ConnectAnswer, ShortAndImageFormsAreReadAtTheirOffsets) {
    const std::vector<uint8_t> shortAnswer = BuildShortConnectAnswer(8192, 2, 9, 4711);
    ASSERT_EQ(shortAnswer.size(), ShortConnectAnswerSize);
    EXPECT_EQ(ReadUInt32LE(shortAnswer.data()), 8192u);
    EXPECT_EQ(shortAnswer[4], 2);
    EXPECT_EQ(shortAnswer[5], 9);
    // The session ID follows at the unaligned offset 7, so it is read bytewise and not through a
    // struct.
    EXPECT_EQ(ReadUInt32LE(shortAnswer.data() + 7), 4711u);
    TQRDConnectAnswer answer;
    ASSERT_TRUE(ReadConnectAnswer(shortAnswer.data(), shortAnswer.size(), false, answer));
    EXPECT_EQ(answer.Settings.PacketSize, 8192);
    EXPECT_EQ(answer.Settings.CompressionAlgorithm, 2);
    EXPECT_EQ(answer.Settings.CompressionMode, 9);
    EXPECT_EQ(answer.ServerSessionID, 4711);
    // One byte short is refused, and so is the short form when the image form is asked for: the
    // flag selects the layout, not the length.
    EXPECT_FALSE(ReadConnectAnswer(shortAnswer.data(), shortAnswer.size() - 1, false, answer));
    EXPECT_FALSE(ReadConnectAnswer(shortAnswer.data(), shortAnswer.size(), true, answer));

    // An image whose other bytes are all 0xEE: only the 16 fields are taken.
    std::vector<uint8_t> image(ImageConnectAnswerSize, 0xEE);
    // Pairs an offset with a pointer to the member it feeds, so one table serves to write the
    // image, check the result and fill the server's settings.
    struct Field {
        std::size_t Offset;
        int32_t Value;
        int32_t TQRDConnectParams::*Member;
    };
    // These 14 four-byte fields and the two single bytes at offsets 2 and 3 make up the sixteen.
    // The values all differ, so two swapped offsets would be noticed.
    const Field fields[] = {
        {123, 65507, &TQRDConnectParams::PacketSize},        {127, 3, &TQRDConnectParams::MaxThreadCount},
        {131, 12, &TQRDConnectParams::TestPacketCount},      {143, 1001, &TQRDConnectParams::StartReceiveTimeOut},
        {147, 1002, &TQRDConnectParams::ReceiveTimeOut},     {151, 1003, &TQRDConnectParams::ReceiveSleep},
        {163, 1004, &TQRDConnectParams::MinSendTimeOut},     {167, 1005, &TQRDConnectParams::SendTimeOut},
        {179, 1006, &TQRDConnectParams::WaitForSendSleep},   {187, 1007, &TQRDConnectParams::ResendDelay},
        {191, 1008, &TQRDConnectParams::RequestDelay},       {211, 1009, &TQRDConnectParams::WaitForTimeOut},
        {223, 1010, &TQRDConnectParams::ThreadsTerminateDelay}, {235, 1011, &TQRDConnectParams::PingCount},
    };
    for (const Field& f : fields) WriteUInt32LE(image.data() + f.Offset, static_cast<uint32_t>(f.Value));
    image[2] = 3;
    image[3] = 4;
    // The server's session ID has its own place at 253 and is not one of the sixteen settings.
    WriteUInt32LE(image.data() + 253, 99);
    TQRDConnectAnswer fromImage;
    ASSERT_TRUE(ReadConnectAnswer(image.data(), image.size(), true, fromImage));
    for (const Field& f : fields) EXPECT_EQ(fromImage.Settings.*f.Member, f.Value) << "offset " << f.Offset;
    EXPECT_EQ(fromImage.Settings.CompressionAlgorithm, 3);
    EXPECT_EQ(fromImage.Settings.CompressionMode, 4);
    EXPECT_EQ(fromImage.ServerSessionID, 99);
    EXPECT_EQ(fromImage.Settings.ServerID, 0) << "a byte outside the 16 fields was taken";
    EXPECT_EQ(fromImage.Settings.ConnectRetryCount, 0);
    EXPECT_EQ(fromImage.Settings.CryptoInfo.CryptoAlgorithm, 0);
    EXPECT_FALSE(ReadConnectAnswer(image.data(), image.size() - 1, true, fromImage));

    // Built and read back.
    TQRDConnectParams server;
    for (const Field& f : fields) server.*f.Member = f.Value;
    server.CompressionAlgorithm = 1;
    server.CompressionMode = 5;
    const std::vector<uint8_t> built = BuildImageConnectAnswer(server, 1234);
    ASSERT_TRUE(ReadConnectAnswer(built.data(), built.size(), true, fromImage));
    // The loop above fixed the offsets by hand; this one shows that the builder uses the same
    // ones.
    for (const Field& f : fields) EXPECT_EQ(fromImage.Settings.*f.Member, f.Value) << "offset " << f.Offset;
    EXPECT_EQ(fromImage.ServerSessionID, 1234);
}

TEST(ConnectAnswer, TheServersImageHoldsNothingButTheSixteenFields) {
    TQRDConnectParams server;
    // Gives settings outside the sixteen fields, among them key, vector and host names, values
    // other than zero, so that one copied into the image would show.
    server.ConnectionParamsTunning = true;
    server.PingClients = true;
    server.CryptoInfo = TransportCipher();
    server.CryptoInfo.KeyInfo.Key.fill(0xAB);
    server.CryptoInfo.KeyInfo.KeySize = 32;
    server.CryptoInfo.InitVector.fill(0xCD);
    server.CryptoInfo.InitVectorSize = 16;
    server.RemoteHost = "server.example";
    server.LocalHost = "local.example";
    server.RemotePort = 12007;
    server.LocalPort = 5000;
    server.ServerID = 77;
    server.ConnectRetryCount = 5;
    server.ConnectDelay = 6;
    server.DisconnectRetryCount = 7;
    server.DisconnectDelay = 8;
    server.CommandRetryCount = 9;
    server.UseServerSettings = true;
    uint8_t image[ConnectParamsImageSize];
    // Starts from a non-zero pattern, so the zeros found below must have been written by the
    // function and not left by the caller.
    std::memset(image, 0x5A, sizeof image);
    WriteConnectParamsImage(server, image);
    const std::set<std::size_t> fieldOffsets = {123, 127, 131, 143, 147, 151, 163, 167,
                                                179, 187, 191, 211, 223, 235};
    for (std::size_t i = 0; i < ConnectParamsImageSize; ++i) {
        bool inField = i == 2 || i == 3;
        // Each offset covers four bytes, for example 123 to 126. Their contents are not compared
        // here; only the bytes between the fields must be zero.
        for (std::size_t offset : fieldOffsets) inField |= i >= offset && i < offset + 4;
        if (!inField) {
            EXPECT_EQ(image[i], 0) << "byte " << i;
        }
    }
}

}  // namespace
