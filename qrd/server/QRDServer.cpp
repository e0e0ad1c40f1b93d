/*
 * Gives the program one server object and passes its calls to the connection manager behind it.
 * The constructor settles the settings and the handler, Start and Stop run the transport, and the
 * other methods forward to it unchanged.
 */
#include "qrd/server/QRDServer.h"

#include "qrd/server/QRDServerTransport.h"

namespace qrd {

// Deliver takes ResendDelay, SendTimeOut and WaitForSendSleep from here as its schedule, and
// EchoTest waits up to ReceiveTimeOut for the data to come back.
TQRDServerSettings::TQRDServerSettings() {
    Params.PacketSize = DefaultPacketSize;
    Params.MaxThreadCount = 4;
    Params.TestPacketCount = 10;
    Params.StartReceiveTimeOut = 60000;
    Params.ReceiveTimeOut = 60000;
    Params.ReceiveSleep = 100;
    Params.MinSendTimeOut = 5000;
    Params.SendTimeOut = 60000;
    Params.WaitForSendSleep = 100;
    Params.ResendDelay = 200;
    Params.RequestDelay = 100;
    Params.WaitForTimeOut = 5000;
    Params.ThreadsTerminateDelay = 1000;
    Params.PingCount = 4;
    Params.DisconnectRetryCount = 3;
    Params.DisconnectDelay = 200;
}

// The transport is built from the members, since the parameters are moved from by then; this
// relies on FTransport being declared last. A null handler is replaced by one that refuses each
// command.
TQRDServer::TQRDServer(TQRDServerSettings settings, std::shared_ptr<TQRDCommandHandler> handler)
    : FSettings(std::move(settings)),
      FHandler(handler ? std::move(handler) : std::make_shared<TQRDDefaultCommandHandler>()),
      FTransport(std::make_unique<TQRDServerConnectionManager>(FSettings, FHandler)) {}

// Also runs after an explicit Stop.
TQRDServer::~TQRDServer() { Stop(); }

void TQRDServer::Start() { FTransport->Start(); }
void TQRDServer::Stop() { FTransport->Stop(); }
int32_t TQRDServer::Port() const { return FTransport->Port(); }
std::size_t TQRDServer::SessionCount() const { return FTransport->SessionCount(); }
TQRDManagerStatistics& TQRDServer::Statistics() { return FTransport->Statistics; }
bool TQRDServer::SendMessage(int32_t serverSessionID, const std::vector<uint8_t>& message) {
    return FTransport->SendMessage(serverSessionID, message);
}
int32_t TQRDServer::EchoTest(int32_t serverSessionID, int32_t size) { return FTransport->EchoTest(serverSessionID, size); }
int32_t TQRDServer::AnswerTime(int32_t serverSessionID) { return FTransport->AnswerTime(serverSessionID); }

}  // namespace qrd
