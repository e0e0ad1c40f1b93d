// qrdconvert: converts the tables of a format-4 database into a format-5/6 database and back.
//
// Without arguments it opens the converter's window. With arguments it runs the batch
// conversion (no display is touched: no application object of the window library is
// made) and exits with 0 when every table was converted, 1 when the run ended with
// failures, 2 when nothing was converted, 130 or 143 when SIGINT or SIGTERM stopped it.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "converter/core/BatchView.h"
#include "converter/core/uMain.h"
#include "converter/window/uMainWindow.h"
#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Session.h"
#include "qrd/components/QRDSessions.h"

#include <QApplication>

namespace {

// The signal that asked the run to stop; 0 while none did.
std::atomic<int> Interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int Signal) { Interrupt.store(Signal); }

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // Interrupted file calls restart: the run stops only where it tests the flag.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int RunBatch(int argc, char** argv) {
    // The current engine's units first, then the older engine's, then ours.
    (void)qrd::QRDMain::DefaultSession();
    qr4::TQR4ComponentsStartupGuard older;
    InstallStopHandlers();
    converter::TBatchView view;
    converter::TfmMain form(view);
    view.SetForm(&form);
    form.SetInterruptFlag(&Interrupt);
    return form.FormCreate(argc, argv);
}

// The window: the engines' units, the application, the core on the window as its view,
// then the event loop until the window has closed.
int RunWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    (void)qrd::QRDMain::DefaultSession();
    qr4::TQR4ComponentsStartupGuard older;
    converter::TfmMainWindow window;
    converter::TfmMain form(window);
    window.SetForm(&form);
    char* programOnly[] = {argv[0], nullptr};
    form.FormCreate(1, programOnly);
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) return RunWindow(argc, argv);
        return RunBatch(argc, argv);
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "qrdconvert: %s\n", platform::WideToUtf8(e.Message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qrdconvert: %s\n", e.what());
    }
    return 2;
}
