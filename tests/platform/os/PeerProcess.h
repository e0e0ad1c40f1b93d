#pragma once
// A second process for the tests: a helper program started afresh (never a fork of
// the multithreaded test process) with one socket as its standard input and output.
// It opens files itself, so none of its locks is shared with ours, and answers one
// line per command. Closing the input ends it.

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace peer_test {

class PeerProcess {
public:
    explicit PeerProcess(const char* Program) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        std::string program(Program);
        char* const argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            return;
        }
        FPid = pid;
        FSocket = ends[0];
    }
    // Ends the input; the peer closes what it holds and exits.
    ~PeerProcess() {
        if (FPid <= 0) return;
        ::close(FSocket);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Valid() const { return FPid > 0; }

    // Sends one command and returns its answer line; "broken" when the peer is gone
    // or stays silent for SilenceMs (a minute unless a long command says otherwise),
    // so that a fault over there fails the test instead of hanging it.
    std::string Ask(const std::string& command, int SilenceMs = 60000) {
        if (FPid <= 0) return "broken";
        const std::string line = command + "\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::send(FSocket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "broken";
            sent += static_cast<size_t>(n);
        }
        for (;;) {
            if (const size_t end = FPending.find('\n'); end != std::string::npos) {
                std::string answer = FPending.substr(0, end);
                FPending.erase(0, end + 1);
                return answer;
            }
            pollfd ready{FSocket, POLLIN, 0};
            const int polled = ::poll(&ready, 1, SilenceMs);
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return "broken";
            char chunk[512];
            const ssize_t n = ::recv(FSocket, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "broken";
            FPending.append(chunk, static_cast<size_t>(n));
        }
    }

    // "lock 100 2": the byte-range commands the peers share.
    static std::string ByteCommand(const char* verb, int64_t offset, int count) {
        return std::string(verb) + " " + std::to_string(offset) + " " + std::to_string(count);
    }

private:
    pid_t FPid = -1;
    int FSocket = -1;
    std::string FPending;
};

}  // namespace peer_test
