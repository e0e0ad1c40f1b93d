// qrdserver: the database server program. Listens for client sessions on one UDP port and
// serves them until SIGTERM or SIGINT.

#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/UdpSocket.h"
#include "qrd/client/QRDNetwork.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/query/QRDQueryStartup.h"
#include "qrd/server/QRDServer.h"

namespace {

// Goes to stdout for --help and to stderr when Fail ends with status 2. The options are matched in
// ParseOptions and their defaults stand in Options, so a new option has to be entered in all three
// places.
constexpr char Usage[] =
    "usage: qrdserver --database-folder DIR [--listen ADDRESS] [--port N] [--server-id N]\n"
    "                 [--preset local|lan|wan|modem]\n"
    "                 [--transport-cipher NAME --transport-mode cts|cbc\n"
    "                  (--transport-password-file FILE | --transport-key-file FILE)\n"
    "                  [--transport-iv-file FILE]]\n"
    "                 [--allow-plain-network] [--max-sessions N] [--max-transfer-bytes N]\n"
    "                 [--idle-timeout SECONDS] [--max-record-bytes N]\n"
    "                 [--max-sessions-per-address N] [--max-session-request-bytes N]\n"
    "                 [--max-request-bytes N] [--max-pending-connects N]\n"
    "                 [--max-refusal-entries N] [--keep-free-heap-bytes N]\n";

// UTC, 20 characters for a four-digit year plus the terminator, which fits the 32 bytes. gmtime_r
// fills the local tm, so threads that log at the same time share no buffer.
std::string Now() {
    char text[32];
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// One fprintf call per event: stdio locks the stream for the length of a call, so lines from
// several threads do not mix. The transport's events arrive here too, through settings.OnLog.
void Log(const char* level, const std::string& event) {
    std::fprintf(stderr, "%s %s %s\n", Now().c_str(), level, event.c_str());
    std::fflush(stderr);
}

// Returns the status it was given so that a caller can write the reason and leave in one
// statement. Status 2 stands for a command line that cannot be used and adds the usage; status 1
// is a failure met while starting.
int Fail(int status, const std::string& reason) {
    std::fprintf(stderr, "qrdserver: %s\n", reason.c_str());
    if (status == 2) std::fputs(Usage, stderr);
    return status;
}

// The whole text must be a number: "12x" stops at the x and fails, and so do an empty text, a
// leading plus or blank, and a value beyond 64 bits. After "12x" value already holds 12, so
// callers must go by the result.
bool ParseNumber(std::string_view text, int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The whole file, wiped from the read buffer's copies by the caller; false with Reason
// set when it cannot be read.
bool ReadSecret(const std::string& path, std::string& bytes, std::string& Reason) {
    std::error_code error;
    // Checked first because opening a directory for reading can succeed on Linux and fail only at
    // the first read, which would give a less clear reason.
    if (std::filesystem::is_directory(path, error)) {
        Reason = std::strerror(EISDIR);
        return false;
    }
    // Cleared so that a value left by an earlier call is not reported as the reason this file does
    // not open.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Reason = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    // Taken byte for byte with nothing trimmed: a line end at the end of a password file is handed
    // on as part of the password, and in a key file it counts towards the key's size.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        Reason = errno != 0 ? std::strerror(errno) : "read error";
        return false;
    }
    return true;
}

// "the transport <What> file <path>: <reason>", the reason ending the line.
std::string SecretFileError(const char* What, const std::string& Path, const std::string& Reason) {
    return std::string("cannot read the transport ") + What + " file " + Path + ": " + Reason;
}

// Writes through a volatile pointer, since the compiler could drop plain stores to memory that is
// not read again. Only the current size is overwritten, so it must run before the string is
// shortened. The string is empty afterwards and can be used again.
void Wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// Numbers are held in 64 bits whatever their target, so that ParseOptions can check the range
// before main narrows them to 32 bits. An empty string means the option was not given. The shifts
// by 20 make MiB: 256 << 20 is 268435456 bytes.
struct Options {
    std::string Folder;
    std::string Listen = "127.0.0.1";
    int64_t Port = qrd::DefaultServerPort;
    int64_t ServerID = 0;
    std::string Preset = "lan";
    std::string Cipher;
    std::string Mode;
    std::string PasswordFile;
    std::string KeyFile;
    std::string IvFile;
    bool AllowPlain = false;
    int64_t MaxSessions = 64;
    int64_t MaxTransferBytes = int64_t{256} << 20;
    int64_t IdleTimeOut = 300;
    int64_t MaxRecordBytes = int64_t{16} << 20;
    int64_t MaxSessionsPerAddress = 32;
    int64_t MaxSessionRequestBytes = int64_t{64} << 20;
    int64_t MaxRequestBytes = int64_t{256} << 20;
    int64_t MaxPendingConnects = 256;
    int64_t MaxRefusalEntries = 4096;
    int64_t KeepFreeHeapBytes = int64_t{128} << 20;
};

// The answer of --help: the usage on stdout.
constexpr int HelpShown = -1;

// 0 when parsed, HelpShown after the usage was printed, else the exit status (2) after the
// reason was written.
int ParseOptions(int argc, char** argv, Options& o) {
    // A pass of its own, so that help wins wherever it stands, even after an option that is wrong
    // or lacks its value.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(Usage, stdout);
            return HelpShown;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // as an option. It is taken whatever it looks like, even with leading dashes; false only
        // when the arguments are used up.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Both bounds are inclusive. They are what makes main's casts to int32_t lossless, so a
        // wider range here needs a look at the cast there.
        auto number = [&](int64_t& out, int64_t low, int64_t high) {
            std::string text;
            return value(text) && ParseNumber(text, out) && out >= low && out <= high;
        };
        bool ok = true;
        if (arg == "--database-folder") ok = value(o.Folder);
        else if (arg == "--listen") ok = value(o.Listen);
        else if (arg == "--port") ok = number(o.Port, 0, 65535);
        else if (arg == "--server-id") ok = number(o.ServerID, -2147483647 - 1, 2147483647);
        else if (arg == "--preset") ok = value(o.Preset) && (o.Preset == "local" || o.Preset == "lan" || o.Preset == "wan" || o.Preset == "modem");
        else if (arg == "--transport-cipher") ok = value(o.Cipher);
        else if (arg == "--transport-mode") ok = value(o.Mode) && (o.Mode == "cts" || o.Mode == "cbc");
        else if (arg == "--transport-password-file") ok = value(o.PasswordFile);
        else if (arg == "--transport-key-file") ok = value(o.KeyFile);
        else if (arg == "--transport-iv-file") ok = value(o.IvFile);
        else if (arg == "--allow-plain-network") o.AllowPlain = true;
        else if (arg == "--max-sessions") ok = number(o.MaxSessions, 1, 1000000);
        else if (arg == "--max-transfer-bytes") ok = number(o.MaxTransferBytes, 1024, int64_t{1} << 31);
        else if (arg == "--idle-timeout") ok = number(o.IdleTimeOut, 0, 86400);
        else if (arg == "--max-record-bytes") ok = number(o.MaxRecordBytes, 64, int64_t{1} << 31);
        else if (arg == "--max-sessions-per-address") ok = number(o.MaxSessionsPerAddress, 1, 1000000);
        else if (arg == "--max-session-request-bytes") ok = number(o.MaxSessionRequestBytes, 1024, int64_t{1} << 40);
        else if (arg == "--max-request-bytes") ok = number(o.MaxRequestBytes, 1024, int64_t{1} << 40);
        else if (arg == "--max-pending-connects") ok = number(o.MaxPendingConnects, 1, 1000000);
        else if (arg == "--max-refusal-entries") ok = number(o.MaxRefusalEntries, 1, 1000000);
        else if (arg == "--keep-free-heap-bytes") ok = number(o.KeepFreeHeapBytes, 0, int64_t{1} << 40);
        else return Fail(2, "unknown option " + std::string(arg));
        if (!ok) return Fail(2, "invalid value for " + std::string(arg));
    }
    if (o.Folder.empty()) return Fail(2, "--database-folder is required");
    // A cipher needs a mode and exactly one of the two secret files; the vector file stays
    // optional. The cipher's name is not checked here but in main, by CipherNumber.
    const bool secret = !o.PasswordFile.empty() || !o.KeyFile.empty();
    if (!o.Cipher.empty() && (o.Mode.empty() || !secret || (!o.PasswordFile.empty() && !o.KeyFile.empty())))
        return Fail(2, "a transport cipher needs --transport-mode and one of --transport-password-file or --transport-key-file");
    // Without this a forgotten --transport-cipher would go unnoticed: the key file would be
    // ignored and the server would start without encryption.
    if (o.Cipher.empty() && (secret || !o.Mode.empty() || !o.IvFile.empty()))
        return Fail(2, "transport settings need --transport-cipher");
    return 0;
}

// The position in the table is the algorithm number, so "rijndael-256" gives 2 and reordering the
// names would select other ciphers. The search starts at 1 because 0 is the answer for an unknown
// name, which also refuses "none".
uint8_t CipherNumber(const std::string& name) {
    static const char* names[] = {"none", "rijndael-128", "rijndael-256", "blowfish", "twofish-128", "twofish-256",
                                  "square", "des-single-8", "des-double-8", "des-double-16", "des-triple-8",
                                  "des-triple-16", "des-triple-24"};
    for (uint8_t i = 1; i < std::size(names); ++i)
        if (name == names[i]) return i;
    return 0;
}

void ApplyPreset(const std::string& preset, qrd::TQRDConnectParams& p) {
    // Delays grow with the distance to the clients.
    const int32_t scale = preset == "local" ? 1 : preset == "lan" ? 2 : preset == "wan" ? 10 : 50;
    // For lan the scale is 2, which gives 100, 50 and 100; for modem it is 50, which gives 2500,
    // 1250 and 2500. ParseOptions lets only the four preset names through, so the last case is
    // modem alone.
    p.ResendDelay = 50 * scale;
    p.RequestDelay = 25 * scale;
    p.DisconnectDelay = 50 * scale;
}

}  // namespace

int main(int argc, char** argv) {
    // Transfers of up to 32 MiB reuse the heap's memory instead of fresh mappings that fault
    // in page by page for every transfer; up to --keep-free-heap-bytes (128 MiB) of freed
    // memory stay for the next one (the transport gives the heap's free memory above that
    // back once a second).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    Options o;
    if (const int status = ParseOptions(argc, argv, o); status != 0) return status == HelpShown ? 0 : status;
    // mallopt takes an int while the option may reach 1 << 40, which would be cut to 0 by the
    // cast. The heap's own threshold therefore stops at 1 << 30; settings.KeepFreeHeapBytes below
    // keeps the full amount.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<int64_t>(o.KeepFreeHeapBytes, 1 << 30)));
    std::error_code error;
    // The overload with an error code does not throw, so a folder that cannot be examined ends
    // here as well, with status 1.
    if (!std::filesystem::is_directory(o.Folder, error)) return Fail(1, "the database folder " + o.Folder + " does not exist");
    uint32_t listen = 0;
    // The transport speaks IPv4 only: an IPv6 address is refused with that reason rather
    // than as a name that does not resolve.
    if (o.Listen.find(':') != std::string::npos)
        return Fail(1, "cannot listen on " + o.Listen + ": IPv6 addresses are not served; use an IPv4 address "
                       "such as 127.0.0.1");
    if (!platform::ParseIpv4(qrd::ResolveHostAddress(o.Listen), listen)) return Fail(1, "cannot resolve " + o.Listen);
    if (!platform::IsLoopbackIpv4(listen) && o.Cipher.empty()) {
        if (!o.AllowPlain)
            return Fail(1, "a transport secret is required to listen on " + o.Listen +
                               "; use --allow-plain-network to accept clients without one");
        Log("WARNING", "accepting clients without a transport secret on " + o.Listen);
    }

    qrd::TQRDServerSettings settings;
    settings.ListenAddress = o.Listen;
    settings.Port = static_cast<int32_t>(o.Port);
    settings.ServerID = static_cast<int32_t>(o.ServerID);
    settings.MaxSessions = static_cast<int32_t>(o.MaxSessions);
    settings.MaxTransferBytes = o.MaxTransferBytes;
    settings.MaxSessionsPerAddress = static_cast<int32_t>(o.MaxSessionsPerAddress);
    settings.MaxSessionRequestBytes = o.MaxSessionRequestBytes;
    settings.MaxRequestBytes = o.MaxRequestBytes;
    settings.MaxPendingConnects = static_cast<int32_t>(o.MaxPendingConnects);
    settings.MaxRefusalEntries = static_cast<int32_t>(o.MaxRefusalEntries);
    settings.KeepFreeHeapBytes = o.KeepFreeHeapBytes;
    // Seconds become milliseconds before the cast: 300 gives 300000, and the largest value, 86400,
    // gives 86400000, which still fits 32 bits.
    settings.IdleTimeOut = static_cast<int32_t>(o.IdleTimeOut * 1000);
    settings.OnLog = [](const char* level, const std::string& event) { Log(level, event); };
    ApplyPreset(o.Preset, settings.Params);
    if (!o.Cipher.empty()) {
        qrd::TQRDCryptoInfo& crypto = settings.TransportCrypto;
        crypto.CryptoAlgorithm = CipherNumber(o.Cipher);
        if (crypto.CryptoAlgorithm == 0) return Fail(2, "unknown transport cipher " + o.Cipher);
        crypto.CryptoMode = o.Mode == "cts" ? qrd::qcmCTS : qrd::qcmCBC;
        std::string secret, reason;
        if (!o.PasswordFile.empty()) {
            if (!ReadSecret(o.PasswordFile, secret, reason)) return Fail(1, SecretFileError("password", o.PasswordFile, reason));
            if (secret.empty()) return Fail(1, SecretFileError("password", o.PasswordFile, "the file is empty"));
            crypto.SetPassword(secret);
        } else {
            if (!ReadSecret(o.KeyFile, secret, reason)) return Fail(1, SecretFileError("key", o.KeyFile, reason));
            // Must stand before the memcpy, which copies as many bytes as the file held. A shorter
            // key is allowed, and KeySize records how many bytes of Key count.
            if (secret.empty() || secret.size() > 56)
                return Fail(1, "the transport key file must hold 1 to 56 bytes");
            std::memcpy(crypto.KeyInfo.Key.data(), secret.data(), secret.size());
            crypto.KeyInfo.KeySize = static_cast<uint16_t>(secret.size());
        }
        // Both branches have copied the secret into crypto by now, and the same string is read
        // into again for the vector.
        Wipe(secret);
        if (!o.IvFile.empty()) {
            if (!ReadSecret(o.IvFile, secret, reason)) return Fail(1, SecretFileError("vector", o.IvFile, reason));
            if (secret.empty() || secret.size() > 32)
                return Fail(1, "the transport vector file must hold 1 to 32 bytes");
            std::memcpy(crypto.InitVector.data(), secret.data(), secret.size());
            crypto.InitVectorSize = static_cast<uint16_t>(secret.size());
            crypto.UseInitVector = true;
            Wipe(secret);
        }
    }

    // The signals are taken by this thread alone, from before any other thread starts.
    sigset_t signals;
    // sigwait below needs the signals blocked, and a new thread inherits the mask of its creator.
    // Blocking them before Start therefore keeps them from interrupting the server's threads.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The engine that runs the requests: local sessions, the expressions of filters and
    // searches, and the query processing of views.
    qrd::TQRDDatabaseDataRegistry::Create();
    // The order matters at the end of main too, where these parts are shut down in reverse.
    qrd::StartUpLocalEngine();
    qrd::StartUpExpressions();
    qrd::StartUpQuery();
    qrd::TQRDServerCommandSettings commands;
    commands.DatabaseFolder = o.Folder;
    commands.MaxRecordBytes = o.MaxRecordBytes;
    commands.MaxTransferBytes = o.MaxTransferBytes;
    // Shared between main and the server, because main still needs it to announce the shut-down.
    auto handler = std::make_shared<qrd::TQRDServerCommandHandler>(commands);
    auto server = std::make_unique<qrd::TQRDServer>(settings, handler);
    try {
        server->Start();
    } catch (const std::exception& e) {
        return Fail(1, std::string("cannot listen: ") + e.what());
    }
    // Shows the address after resolving, so a host name appears as its number, and the port the
    // server reports rather than the option, which may be 0.
    std::fprintf(stderr, "qrdserver: listening on %s:%d, server ID %d, databases in %s\n",
                 platform::FormatIpv4(listen).c_str(), server->Port(), settings.ServerID, o.Folder.c_str());
    std::fflush(stderr);
    Log("INFO", "start");

    int signal = 0;
    // The main thread rests here for the server's whole life; the clients are served by other
    // threads.
    sigwait(&signals, &signal);
    Log("INFO", "shut-down");
    // A second signal ends the program at once.
    sigset_t none;
    sigemptyset(&none);
    struct sigaction quick {};
    // Installed before the signals are unblocked, so one that arrived in the meantime meets this
    // handler and not the default action. _exit may be called from a signal handler, where exit
    // may not; it skips destructors and the orderly stop below.
    quick.sa_handler = [](int) { _exit(1); };
    sigaction(SIGTERM, &quick, nullptr);
    sigaction(SIGINT, &quick, nullptr);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Set before Stop, so that the handler knows of the shut-down while the sessions are being
    // ended.
    handler->SetShuttingDown(true);
    server->Stop();
    // The server goes first and main's reference to the handler next, both ahead of the engine
    // parts that requests run on.
    server.reset();
    handler.reset();
    qrd::ShutDownQuery();
    qrd::ShutDownExpressions();
    qrd::ShutDownLocalEngine();
    qrd::TQRDDatabaseDataRegistry::Free();
    return 0;
}
