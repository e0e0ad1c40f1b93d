#pragma once
// A program of the converter run as a child process the way a batch job runs it: in a
// given folder as its current directory, without DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM (unless the test sets them), with its standard input closed, its
// standard output and error read through pipes (standard error through a
// pseudo-terminal when asked), and a time-out after which it is killed (so that a hang
// fails the test instead of stopping the suite). Started with posix_spawn, never a fork
// of the test process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace converter_test {

// What a child gets beyond the batch job's setting.
struct ChildOptions {
    std::vector<std::string> Environment;  // "NAME=value" entries added
    bool StderrOnTerminal = false;         // standard error on a pseudo-terminal
};

class ChildRun {
public:
    static constexpr int TimedOut = -1;

    ChildRun(const std::string& Program, const std::vector<std::string>& Args, const std::string& Folder,
             const ChildOptions& Options = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (!(Options.StderrOnTerminal ? OpenTerminal(err) : ::pipe2(err, O_CLOEXEC) == 0)) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addchdir_np(&actions, Folder.c_str());
        std::vector<std::string> words{Program};
        words.insert(words.end(), Args.begin(), Args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 &&
                std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                env.push_back(*e);
        std::vector<std::string> added = Options.Environment;
        for (std::string& entry : added) env.push_back(entry.data());
        env.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), env.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) {
            ::close(out[0]);
            ::close(err[0]);
            return;
        }
        FPid = pid;
        FOut = out[0];
        FErr = err[0];
    }
    ~ChildRun() {
        if (FPid > 0 && !FEnded) {
            ::kill(FPid, SIGKILL);
            Reap(0);
        }
        if (FOut >= 0) ::close(FOut);
        if (FErr >= 0) ::close(FErr);
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    const std::string& Stdout() const { return FStdout; }
    const std::string& Stderr() const { return FStderr; }

    // Reads the output until a whole line of standard output starts with Prefix; false
    // when the child ends or TimeoutMs passes first.
    bool WaitForLine(const std::string& Prefix, int TimeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            for (size_t start = 0; start < FStdout.size();) {
                const size_t end = FStdout.find('\n', start);
                if (end == std::string::npos) break;
                if (FStdout.compare(start, Prefix.size(), Prefix) == 0) return true;
                start = end + 1;
            }
            if (!ReadSome(deadline)) return false;
        }
    }

    // Reads everything and waits for the end: the exit code (128 + the signal for a
    // child a signal ended), or TimedOut when it ran past TimeoutMs (it is killed then).
    int Wait(int TimeoutMs) {
        if (FPid <= 0) return TimedOut;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (ReadSome(deadline)) {
        }
        if (FOut >= 0 || FErr >= 0) {  // the deadline passed with the pipes still open
            ::kill(FPid, SIGKILL);
            Reap(0);
            return TimedOut;
        }
        return Reap(0);
    }

    void Signal(int Number) const {
        if (FPid > 0 && !FEnded) ::kill(FPid, Number);
    }

    // Closes the reading end of standard output, as a reader that stops reading does:
    // the child's later writes there fail (EPIPE, or SIGPIPE where it is not ignored).
    void CloseStdout() {
        if (FOut >= 0) ::close(FOut);
        FOut = -1;
    }

    // The child's command line as the process list shows it (arguments joined by 0).
    std::string CommandLine() const {
        std::ifstream in("/proc/" + std::to_string(FPid) + "/cmdline", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    // A pseudo-terminal as a pipe: Ends[0] the master (read), Ends[1] the terminal.
    static bool OpenTerminal(int Ends[2]) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) return false;
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ::close(master);
            return false;
        }
        const char* name = ::ptsname(master);
        const int terminal = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (terminal < 0) {
            ::close(master);
            return false;
        }
        // Bytes as written: no CR added before LF.
        termios mode {};
        if (::tcgetattr(terminal, &mode) == 0) {
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ::tcsetattr(terminal, TCSANOW, &mode);
        }
        Ends[0] = master;
        Ends[1] = terminal;
        return true;
    }

    // Reads what is ready on either pipe; false once both are closed or at the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point Deadline) {
        if (FOut < 0 && FErr < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        Drain(FOut, fds[0].revents, FStdout);
        Drain(FErr, fds[1].revents, FStderr);
        return true;
    }
    static void Drain(int& Fd, short Events, std::string& Into) {
        if (Fd < 0 || Events == 0) return;
        char chunk[4096];
        const ssize_t n = ::read(Fd, chunk, sizeof chunk);
        if (n > 0) {
            Into.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(Fd);
            Fd = -1;
        }
    }
    int Reap(int Flags) {
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(FPid, &status, Flags)) < 0 && errno == EINTR) {
        }
        if (done != FPid) return TimedOut;
        FEnded = true;
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    bool FEnded = false;
    std::string FStdout;
    std::string FStderr;
};

// Runs Program to its end (killed after TimeoutMs): the exit code, or TimedOut.
inline int RunToEnd(ChildRun& Child, int TimeoutMs = 120000) { return Child.Wait(TimeoutMs); }

// A file's bytes (a log file, a database); empty when it cannot be read.
inline std::string ReadText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a program's output or log, without their line breaks.
inline std::vector<std::string> LinesOf(const std::string& Text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(Text.substr(start, end - start));
    if (start < Text.size()) lines.push_back(Text.substr(start));
    return lines;
}

inline bool HasLine(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

}  // namespace converter_test
