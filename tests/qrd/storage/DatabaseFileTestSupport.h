#pragma once
// Helpers for the database file tests: the code and text of a raised engine
// error, and a second process that opens a file itself and holds byte locks
// on command (a descriptor inherited across fork would share our locks).

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/QRDDatabaseFile.h"

namespace dbfile_test {

struct RaisedError {
    int32_t Code = 0;
    std::string Message;  // UTF-8
    bool operator==(const RaisedError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RaisedError& e) {
    return os << e.Code << " \"" << e.Message << "\"";
}

// The engine error that `action` raises; code -1 when it raises none.
inline RaisedError ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const qrd::EQRDException& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    }
    return {-1, ""};
}

// The full text of an engine error: the text and the native-code suffix.
inline std::string WithCode(const std::string& text, int32_t code) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " - Native error: %.5d", code);
    return text + suffix;
}

// A forked process that serves one command per line and answers one line.
// Commands:
//   open <path> <shared|exclusive> <rw|ro>  -> "ok <access>" or "error <code>"
//   lock <offset> <count>                    -> "1" or "0"
//   unlock <offset> <count>                  -> "1" or "0"
//   probe <offset> <count>                   -> "1" or "0"
//   close                                    -> "ok"
//   nobody   (gives up root: user and group 65534) -> "ok" or "error"
class OtherProcess {
public:
    OtherProcess() {
        int toChild[2];
        int toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Serve(toChild[0], toParent[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        FOut = toChild[1];
        FIn = toParent[0];
    }
    ~OtherProcess() {
        if (FPid <= 0) return;
        ::close(FOut);
        ::close(FIn);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool Valid() const { return FPid > 0; }

    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (::write(FOut, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "broken";
        return ReadLine(FIn);
    }

    std::string Open(const std::string& path, bool shared, bool readWrite = true) {
        return Ask("open " + path + (shared ? " shared" : " exclusive") + (readWrite ? " rw" : " ro"));
    }
    bool Lock(int64_t offset, int count = 1) { return Ask(Command("lock", offset, count)) == "1"; }
    bool Unlock(int64_t offset, int count = 1) { return Ask(Command("unlock", offset, count)) == "1"; }
    bool Probe(int64_t offset, int count = 1) { return Ask(Command("probe", offset, count)) == "1"; }
    void Close() { Ask("close"); }

private:
    static std::string Command(const char* verb, int64_t offset, int count) {
        return std::string(verb) + " " + std::to_string(offset) + " " + std::to_string(count);
    }

    static std::string ReadLine(int fd) {
        std::string line;
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    static void Reply(int fd, const std::string& text) {
        const std::string line = text + "\n";
        (void)!::write(fd, line.data(), line.size());
    }

    static void Serve(int in, int out) {
        std::unique_ptr<qrd::TQRDDatabaseFile> file;
        for (;;) {
            const std::string line = ReadLine(in);
            if (line.empty()) return;
            std::istringstream words(line);
            std::string verb;
            words >> verb;
            try {
                if (verb == "open") {
                    std::string path, share, access;
                    words >> path >> share >> access;
                    file = std::make_unique<qrd::TQRDDatabaseFile>();
                    qrd::TQRDAccessMode am = access == "rw" ? qrd::amReadWrite : qrd::amReadOnly;
                    qrd::TQRDShareMode sm = share == "shared" ? qrd::smShared : qrd::smExclusive;
                    file->OpenFile(path, u"", am, sm, false);
                    Reply(out, std::string("ok ") + (am == qrd::amReadWrite ? "rw" : "ro"));
                } else if (verb == "lock" || verb == "unlock" || verb == "probe") {
                    int64_t offset = 0;
                    int count = 0;
                    words >> offset >> count;
                    bool result = false;
                    if (verb == "lock") result = file->LockByte(offset, count, true);
                    if (verb == "unlock") result = file->UnlockByte(offset, count, true);
                    if (verb == "probe") result = file->IsRegionLocked(offset, count);
                    Reply(out, result ? "1" : "0");
                } else if (verb == "close") {
                    file.reset();
                    Reply(out, "ok");
                } else if (verb == "nobody") {
                    const bool dropped = ::geteuid() != 0 ||
                                         (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
                    Reply(out, dropped ? "ok" : "error");
                } else {
                    Reply(out, "unknown");
                }
            } catch (const qrd::EQRDException& e) {
                Reply(out, "error " + std::to_string(e.NativeError));
            } catch (...) {
                Reply(out, "error");
            }
        }
    }

    pid_t FPid = -1;
    int FOut = -1;
    int FIn = -1;
};

}  // namespace dbfile_test
