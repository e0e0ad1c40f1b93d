#pragma once
// The server's command handlers: one call per complete request of a session, returning the
// answer body (the 2-byte command header and its data).

#include <cstdint>
#include <string>
#include <vector>

#include "qrd/client/QRDCommunication.h"

namespace qrd {

inline constexpr int32_t ErrCommandNotSupported = 60045;
inline constexpr int32_t ErrTransferTooLarge = 60046;
inline constexpr char16_t TextCommandNotSupported[] = u"Error - remote command %d is not supported by the server";
inline constexpr char16_t TextTransferTooLarge[] = u"Error - %d bytes exceed the server's transfer limit of %d bytes";

struct TQRDClientInfo;

class TQRDCommandHandler {
public:
    virtual ~TQRDCommandHandler() = default;
    // The answer to one request (its unpacked body) of the server session.
    virtual std::vector<uint8_t> Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) = 0;
    // The session ended (its database work is rolled back and closed).
    virtual void SessionEnded(int32_t serverSessionID) { (void)serverSessionID; }
    // A user message of a client, whole and unpacked (its kind byte and content), once.
    virtual void MessageReceived(const TQRDClientInfo& client, const std::vector<uint8_t>& message) {
        (void)client;
        (void)message;
    }
};

// An error answer: the header (request, qrcrplOperationFailed), then the native code and the
// message as a wide text (Int32 byte length, UTF-16LE units).
std::vector<uint8_t> BuildErrorAnswer(uint8_t request, int32_t nativeError, const std::u16string& message);

// Answers every request with 60045.
class TQRDDefaultCommandHandler : public TQRDCommandHandler {
public:
    std::vector<uint8_t> Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) override;
};

}  // namespace qrd
