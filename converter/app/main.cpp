// qrdconvert: converts the tables of a format-4 database into a format-5/6 database and back.
//
//   qrdconvert <format-4 file> [<format-5/6 file>] [switches]   the batch run
//   qrdconvert --window [<format-4 file> [<format-5/6 file>]]   the window with these files
//   qrdconvert                                                  the window
//   qrdconvert --help | -h | --version
//
// The batch run touches no display (no application object of the window library is
// made). The window needs one: DISPLAY or WAYLAND_DISPLAY set, or QT_QPA_PLATFORM naming
// a platform; without one the usage text goes to stderr.
//
// Exit codes: 0 every table was converted (also --help and --version); 1 the run ended,
// but something failed; 2 nothing was converted (the command line was refused, the log
// folder is unusable, a file name reaches something other than a regular file, the
// destination is read-only, a database is in use by another program, a secret could not
// be loaded or would not be used, a database was not opened or created, the two names are
// one file, an exception ended the run, or no display could be opened for the window); 3 the conversion ran to its end, but the log
// file could not be written; 130, 143 or 129 stopped by SIGINT, SIGTERM or SIGHUP.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "converter/core/BatchView.h"
#include "converter/core/CommandLine.h"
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
    // A closed terminal stops the run like SIGTERM.
    sigaction(SIGHUP, &action, nullptr);
    // A closed output pipe and the file size limit make the writes fail instead of
    // ending the program: a failed database write fails its table, which is undone, and
    // a log line that cannot be shown is still in the log file.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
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

std::string Environment(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? std::string(value) : std::string();
}

// The display the window would open on: DISPLAY, else WAYLAND_DISPLAY, else the platform
// QT_QPA_PLATFORM names; empty when there is none.
std::string DisplayName() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const std::string value = Environment(name);
        if (!value.empty()) return value;
    }
    return {};
}

// While the application object is made: a platform that cannot be opened ends the
// program with exit 2 and one line instead of an abort, and the platform's own
// messages are not shown.
std::string StartingDisplay;

void StartupMessageHandler(QtMsgType Type, const QMessageLogContext&, const QString&) {
    if (Type != QtFatalMsg) return;
    std::fprintf(stderr, "qrdconvert: cannot open the display %s\n", StartingDisplay.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

// The window: the engines' units, the application, the core on the window as its view,
// then the event loop until the window has closed.
int RunWindow(int argc, char** argv, std::vector<std::string> Files) {
    StartingDisplay = DisplayName();
    if (StartingDisplay.empty()) {
        std::fputs(converter::UsageText().c_str(), stderr);
        std::fputs("qrdconvert: no display to open the window on; give the files to convert as shown above\n", stderr);
        return 2;
    }
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    (void)qrd::QRDMain::DefaultSession();
    qr4::TQR4ComponentsStartupGuard older;
    converter::TfmMainWindow window;
    converter::TfmMain form(window);
    window.SetForm(&form);
    window.SetInitialFiles(std::move(Files));
    char* programOnly[] = {argv[0], nullptr};
    form.FormCreate(1, programOnly);
    window.show();
    return app.exec();
}

// The current engine's version text without its trailing blank.
std::string VersionText() {
    std::string text = qrd::QRDMain::CurrentVersionText();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const converter::TProgramStart start = converter::ClassifyArguments(argc, argv);
        switch (start.Kind) {
            case converter::TStartKind::Help:
                std::fputs(converter::UsageText().c_str(), stdout);
                return 0;
            case converter::TStartKind::Version:
                std::printf("qrdconvert %s\n", VersionText().c_str());
                return 0;
            case converter::TStartKind::Refused:
                converter::ScrubPasswords(argc, argv);
                std::fprintf(stderr, "%s\n", start.Refusal.c_str());
                return 2;
            case converter::TStartKind::Window:
                return RunWindow(argc, argv, start.WindowFiles);
            case converter::TStartKind::Batch:
                return RunBatch(argc, argv);
        }
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "qrdconvert: %s\n", platform::WideToUtf8(e.Message()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qrdconvert: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "qrdconvert: an unknown error ended the program\n");
    }
    return 2;
}
