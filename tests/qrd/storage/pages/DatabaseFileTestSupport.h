#pragma once
// Helpers for the database file tests: the code and text of a raised engine
// error (EngineErrorSupport.h), and a second process that opens a file or a database itself, holds byte
// locks and connects sessions on command.

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "tests/qrd/foundation/EngineErrorSupport.h"

namespace dbfile_test {

// The second process: the qrd_storage_peer program, started afresh (never a fork of
// this multithreaded test process) on one socket for its standard input and output.
// It opens a file or a database itself (a descriptor shared with us would share our
// locks) and answers one line per command; see tests/qrd/storage/pages/peer/StoragePeer.cpp.
class OtherProcess {
public:
    OtherProcess() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        char program[] = QRD_STORAGE_PEER;
        char* const argv[] = {program, nullptr};
        pid_t pid = -1;
        const int result = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (result != 0) {
            ::close(ends[0]);
            return;
        }
        FPid = pid;
        FSocket = ends[0];
    }
    // Ends the input; the peer closes what it holds and exits.
    ~OtherProcess() {
        if (FPid <= 0) return;
        ::close(FSocket);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool Valid() const { return FPid > 0; }

    // One command and its answer line; "broken" when the peer is gone.
    std::string Ask(const std::string& command) {
        if (FPid <= 0) return "broken";
        const std::string line = command + "\n";
        size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(FSocket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "broken";
            sent += static_cast<size_t>(n);
        }
        return ReadLine();
    }

    // "ok rw" or "ok ro" (the access it got), or "error <code> <message>".
    std::string Open(const std::string& path, bool shared, bool readWrite = true) {
        return Ask("open-file " + path + Share(shared) + (readWrite ? " rw" : " ro"));
    }
    // Opens the database through a page manager; answers as Open.
    std::string OpenDatabase(const std::string& path, bool shared, const std::string& password = "") {
        return Ask("open-db " + path + Share(shared) + (password.empty() ? "" : " " + password));
    }
    bool Lock(int64_t offset, int count = 1) { return Ask(Command("lock", offset, count)) == "true"; }
    bool Unlock(int64_t offset, int count = 1) { return Ask(Command("unlock", offset, count)) == "true"; }
    bool Probe(int64_t offset, int count = 1) { return Ask(Command("probe", offset, count)) == "true"; }
    // Connects a session through the session file at startPageNo of the open database;
    // answers the session id, or -1 when the peer refused.
    int32_t Connect(int32_t startPageNo) {
        const std::string reply = Ask("connect " + std::to_string(startPageNo));
        return reply.rfind("ok ", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
    }
    bool Disconnect(int32_t sessionId) { return Ask("disconnect " + std::to_string(sessionId)) == "ok"; }
    void Close() { Ask("close"); }

private:
    static const char* Share(bool shared) { return shared ? " shared" : " exclusive"; }

    static std::string Command(const char* verb, int64_t offset, int count) {
        return std::string(verb) + " " + std::to_string(offset) + " " + std::to_string(count);
    }

    // The next answer line. A peer that stays silent for a minute counts as gone,
    // so a fault over there fails the test instead of hanging it.
    std::string ReadLine() {
        for (;;) {
            const size_t end = FPending.find('\n');
            if (end != std::string::npos) {
                std::string line = FPending.substr(0, end);
                FPending.erase(0, end + 1);
                return line;
            }
            pollfd ready{FSocket, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 60000);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return "broken";
            char chunk[512];
            const ssize_t n = ::recv(FSocket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "broken";
            FPending.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t FPid = -1;
    int FSocket = -1;
    std::string FPending;
};

}  // namespace dbfile_test
