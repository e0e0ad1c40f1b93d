#pragma once
// The client's native error codes and the message-table ids of their texts. The codes
// of this layer's own texts (not in the engine's message table) come with the texts.

#include <cstdint>

namespace qrd {

// Native codes.
inline constexpr int32_t ErrPacketSizeTooSmall = 40020;
inline constexpr int32_t ErrSessionNotConnected = 40021;
inline constexpr int32_t ErrUnknownControlCode = 40022;
inline constexpr int32_t ErrCannotConnect = 40023;
inline constexpr int32_t ErrCannotDisconnect = 40024;
inline constexpr int32_t ErrNotAllAnswerPackets = 40025;
inline constexpr int32_t ErrListenerStarted = 40028;
inline constexpr int32_t ErrListenerNotStarted = 40029;
inline constexpr int32_t ErrSendPacket = 40030;
inline constexpr int32_t ErrReceivePacket = 40031;
inline constexpr int32_t ErrOpenSocket = 40032;
inline constexpr int32_t ErrCloseSocket = 40033;
inline constexpr int32_t ErrNetworkStartUp = 40034;
inline constexpr int32_t ErrNetworkCleanUp = 40035;
inline constexpr int32_t ErrServerRefused = 40039;
inline constexpr int32_t ErrSendFailed = 40040;
inline constexpr int32_t ErrReceiveFailed = 40041;
inline constexpr int32_t ErrSendTimedOut = 40077;
inline constexpr int32_t ErrNoAnswerPacket = 40104;
inline constexpr int32_t ErrSessionInUse = 40155;
inline constexpr int32_t ErrSessionAbsent = 40156;
inline constexpr int32_t ErrAnswerNotUnpacked = 40157;
inline constexpr int32_t ErrAnswerTooLarge = 40158;
inline constexpr int32_t ErrInvalidConnectionParameter = 40159;

// Message-table ids.
inline constexpr int32_t MsgCloseSocket = 64624;           // "Cannot close socket. Socket error %d"
inline constexpr int32_t MsgNetworkStartUp = 64625;        // "WSAStartup socket error %d"
inline constexpr int32_t MsgNetworkCleanUp = 64626;        // "WSACleanup socket error %d"
inline constexpr int32_t MsgCannotSendFor = 64630;         // "Cannot send %s to server ID=%d for %d msec. ..."
inline constexpr int32_t MsgSessionInUse = 64632;          // "Cannot delete client session object %s ..."
inline constexpr int32_t MsgSessionAbsent = 64633;         // "Client cannot send buffer due session is absent;"
inline constexpr int32_t MsgClient = 64634;                // "Client"
inline constexpr int32_t MsgServer = 64635;                // "Server"
inline constexpr int32_t MsgPacketSizeTooSmall = 64644;    // "PacketSize is too small. ..."
inline constexpr int32_t MsgSessionNotConnected = 64645;   // "Session @%d is not connected."
inline constexpr int32_t MsgUnknownControlCode = 64646;    // "Unknown control code: %d."
inline constexpr int32_t MsgCannotConnect = 64647;         // "Cannot connect to %s ID=%d for %d retries ..."
inline constexpr int32_t MsgCannotDisconnect = 64648;      // "Cannot disconnect %s %d for %d retries ..."
inline constexpr int32_t MsgNoAnswerPacket = 64649;        // "Cannot receive any answer packet ..."
inline constexpr int32_t MsgNotAllAnswerPackets = 64650;   // "Cannot receive all the packets ..."
inline constexpr int32_t MsgListenerStarted = 64651;       // "Network listener is already started. ..."
inline constexpr int32_t MsgListenerNotStarted = 64652;    // "Network listener is not started. ..."
inline constexpr int32_t MsgSendPacket = 64653;            // "Unable to send packet to network. ..."
inline constexpr int32_t MsgReceivePacket = 64654;         // "Unable to receive packet from network. ..."
inline constexpr int32_t MsgOpenSocket = 64655;            // "Cannot open socket. Function ..."

// The client's own texts.
inline constexpr char16_t TextAnswerNotUnpacked[] = u"Cannot unpack the answer of server ID=%d for session %d.";
inline constexpr char16_t TextAnswerTooLarge[] = u"Answer from server ID=%d for session %d exceeds %d bytes.";
inline constexpr char16_t TextInvalidConnectionParameter[] = u"Invalid connection parameter %s = %d.";

}  // namespace qrd

namespace qrd {

inline constexpr int32_t ErrSessionTerminated = 40080;        // command channel
inline constexpr int32_t ErrMessageSessionTerminated = 40081;  // message channel
inline constexpr int32_t MsgCannotConnectServer = 64627;  // "Cannot connect to remote database server. ..."
inline constexpr int32_t MsgCannotSendRequest = 64628;    // "Cannot send request to server. ..."
inline constexpr int32_t MsgCannotReceiveAnswer = 64629;  // "Cannot receive answer from server. ..."
inline constexpr int32_t MsgSessionTerminated = 64631;    // "Cannot send a command. Session %d has been terminated. ..."

}  // namespace qrd
