#include "qrd/client/QRDTypesThread.h"

namespace qrd {

TQRDThread::~TQRDThread() {
    // A descendant closed it already; this only guards against a thread outliving its
    // object when a descendant forgot to.
    if (!FThread.joinable()) return;
    FThread.request_stop();
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach();
    else
        FThread.join();
}

void TQRDThread::Start() {
    FThread = std::jthread([this](std::stop_token stop) {
        Execute(stop);
    });
}

void TQRDThread::Terminate() {
    FThread.request_stop();
    WakeUp();
}

void TQRDThread::Close() {
    if (!FThread.joinable()) return;
    Terminate();
    if (FThread.get_id() == std::this_thread::get_id()) return;
    FThread.join();
}

}  // namespace qrd
