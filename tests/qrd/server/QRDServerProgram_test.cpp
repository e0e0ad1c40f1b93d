// The server program run as a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientManager.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/components/ComponentsFixture.h"

// Starts the server program as a child process and checks what a user or client sees of it: its
// output, its exit status and its answers over the network. ServerProcess runs the program and
// collects stdout and stderr through one pipe. The serving tests wait for the ready line, take the
// port from it, connect clients, then send SIGTERM and expect exit status 0. The refusal test only
// waits for each process to end and searches its output. Several tests share one folder under the
// system's temporary directory.
extern char** environ;

namespace {

using namespace qrd;

// The program with its stderr (and its stdout, where only --help writes) on a pipe.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args) {
        int ends[2];
        // O_CLOEXEC closes the original pipe ends in the child at exec. The copies made by dup2
        // don't inherit the flag, so the child keeps only its stdout and stderr on the pipe.
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        // The program path becomes argv[0]. It is inserted before the pointers below are taken,
        // because inserting moves the strings.
        args.insert(args.begin(), QRD_SERVER_PROGRAM);
        std::vector<char*> argv;
        // These pointers refer to the strings in args, which must stay unchanged until posix_spawn
        // returns.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&FPid, QRD_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // With the parent's write end closed, a read returns 0 once the child's copies are gone.
        // ReadMore relies on this to see the end of the output.
        FErr = ends[0];
    }
    ~ServerProcess() {
        // FPid is positive only while a started child has not been reaped, so a test that already
        // got its status from Wait skips this. A test that stops early on a failed ASSERT leaves
        // no server running.
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            Wait();
        }
        if (FErr >= 0) ::close(FErr);
    }
    // Reads stderr until a line starts with prefix (or the pipe closes); the line, or "".
    std::string ReadLineStarting(const std::string& prefix) {
        for (;;) {
            // FScanned is the start of the first line not yet examined. With "ab\ncd" in FText,
            // "ab" is examined, FScanned becomes 3, and "cd" waits for its newline to arrive.
            const auto end = FText.find('\n', FScanned);
            if (end != std::string::npos) {
                const std::string line = FText.substr(FScanned, end - FScanned);
                FScanned = end + 1;
                // rfind with position 0 can match only at the start of the line. Lines that don't
                // match are passed over for later calls too, but stay in FText for AllOutput.
                if (line.rfind(prefix, 0) == 0) return line;
                continue;
            }
            if (!ReadMore()) return "";
        }
    }
    // Returns everything since the start, including lines ReadLineStarting consumed. It blocks
    // until the pipe closes or stays silent for 10 s, so the tests call it after Wait.
    std::string AllOutput() {
        while (ReadMore()) {
        }
        return FText;
    }
    // Call this only before Wait has returned a status. Wait then sets FPid to -1, and kill takes
    // -1 to mean every process the caller may signal.
    void Signal(int sig) { ::kill(FPid, sig); }
    // The exit status, -1 when it did not end within 10 s.
    int Wait() {
        // 1000 polls with 10 ms between them give the 10 s limit. WNOHANG keeps waitpid from
        // blocking beyond it.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            const pid_t done = ::waitpid(FPid, &status, WNOHANG);
            if (done == FPid) {
                FPid = -1;
                // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137
                // and an unhandled SIGTERM (15) gives 143.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    bool ReadMore() {
        pollfd p{FErr, POLLIN, 0};
        // The 10 s limit applies to each wait for data, not to the whole output. A timeout returns
        // false just as a closed pipe does.
        if (::poll(&p, 1, 10000) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(FErr, buffer, sizeof buffer);
        if (got <= 0) return false;
        FText.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t FPid = -1;
    int FErr = -1;
    std::string FText;
    std::size_t FScanned = 0;
};

// The client's end of one connection: it supplies the parameters to the connection manager and
// counts the disconnects reported to it. Errors are ignored here, so the tests judge by answers
// and counts.
class ClientSession : public TQRDSessionLink {
public:
    explicit ClientSession(int32_t port) {
        Params.PacketSize = 1464;
        Params.TestPacketCount = 1;
        Params.MaxThreadCount = 1;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = port;
        Params.ConnectDelay = 2000;
        Params.SendTimeOut = 5000;
        Params.StartReceiveTimeOut = 5000;
        Params.ReceiveTimeOut = 5000;
        Params.ResendDelay = 50;
        Params.RequestDelay = 20;
        Params.DisconnectDelay = 2000;
    }
    TQRDConnectParams Params;
    // Atomic, so the count can be read safely whichever thread calls OnDisconnect. It also makes
    // the class impossible to copy or move.
    std::atomic<int> Disconnects{0};
    TQRDConnectParams& ConnectParams() override { return Params; }
    void DoOnError(int32_t, int32_t, const std::string&) override {}
    void OnDisconnect() override { ++Disconnects; }
    void DoCloseSessionOnNetworkError() override {}
};

// Each call gives the same path, and an existing folder is kept with its files, so tests can meet
// files left by earlier ones.
std::string Folder() {
    const std::string path = std::filesystem::temp_directory_path() / "qrdserver_test_folder";
    std::filesystem::create_directories(path);
    return path;
}

int32_t PortOf(const std::string& ready) {
    const auto colon = ready.rfind(':', ready.find(", server ID"));
    return std::atoi(ready.c_str() + colon + 1);
}

TEST(ServerProgram, ServesClientsAndEndsTheirSessionsOnSigterm) {
    // Port 0 lets the system pick a free port, so the real number has to be read from the ready
    // line.
    ServerProcess server({"--database-folder", Folder(), "--port", "0"});
    const std::string ready = server.ReadLineStarting("qrdserver: listening on 127.0.0.1:");
    ASSERT_FALSE(ready.empty());
    EXPECT_NE(ready.find(", server ID 0, databases in " + Folder()), std::string::npos) << ready;
    const int32_t port = PortOf(ready);
    // A deque keeps the references first and second valid as more sessions are appended, and never
    // needs to move a ClientSession.
    std::deque<ClientSession> sessions;
    // Declared after the sessions, so it is destroyed before them.
    TQRDClientConnectionManager manager;
    ClientSession& first = sessions.emplace_back(port);
    ClientSession& second = sessions.emplace_back(port);
    manager.Connect(first);
    const uint8_t command[2] = {12, 0};
    manager.SendBuffer(first, command, 2, pcCommand);
    const std::vector<uint8_t> answer = manager.ReceiveBuffer(first);
    // The reads below need six bytes: two leading ones, then a 32-bit little-endian code at offset
    // 2. Here 60048 is 0xEA90, sent as 90 EA 00 00.
    ASSERT_GE(answer.size(), 6u);
    EXPECT_EQ(answer[1], 4);
    // A session request before a database is connected.
    EXPECT_EQ(ReadUInt32LE(answer.data() + 2), 60048u);
    manager.Connect(second);
    ClientSession& third = sessions.emplace_back(port);
    manager.Connect(third);
    manager.Disconnect(third);
    // The first two sessions are still connected at this point, so the server has to end them
    // itself. Each must see exactly one disconnect.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(first.Disconnects, 1);
    EXPECT_EQ(second.Disconnects, 1);
}

// The bounds that have no other way in than the command line are taken, and a server with
// the least of them still serves.
TEST(ServerProgram, TakesTheBoundsOfPendingConnectsRefusalsAndKeptHeap) {
    // The value 1 is accepted for pending connects, while the refusal test below shows 0 turned
    // down. The single client here needs no more than one.
    ServerProcess server({"--database-folder", Folder(), "--port", "0", "--max-pending-connects", "1",
                          "--max-refusal-entries", "1", "--keep-free-heap-bytes", "0"});
    const std::string ready = server.ReadLineStarting("qrdserver: listening on 127.0.0.1:");
    ASSERT_FALSE(ready.empty());
    TQRDClientConnectionManager manager;
    ClientSession session(PortOf(ready));
    manager.Connect(session);
    const uint8_t command[2] = {12, 0};
    manager.SendBuffer(session, command, 2, pcCommand);
    const std::vector<uint8_t> answer = manager.ReceiveBuffer(session);
    ASSERT_GE(answer.size(), 6u);
    EXPECT_EQ(ReadUInt32LE(answer.data() + 2), 60048u);
    manager.Disconnect(session);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

TEST(ServerProgram, NeverWritesItsTransportPassword) {
    const std::string file = Folder() + "/transport.secret";
    {
        // The inner block closes the stream, so the password is on disk before the server starts
        // and reads it.
        std::ofstream out(file, std::ios::binary);
        out << "Zq8-very-long-transport-password-91";
    }
    ServerProcess server({"--database-folder", Folder(), "--port", "0", "--transport-cipher", "rijndael-128",
                          "--transport-mode", "cbc", "--transport-password-file", file});
    const std::string ready = server.ReadLineStarting("qrdserver: listening on");
    ASSERT_FALSE(ready.empty());
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    // Searching for only the beginning of the password also catches output that contains it cut
    // short.
    EXPECT_EQ(server.AllOutput().find("Zq8-very-long"), std::string::npos);
    std::filesystem::remove(file);
}

TEST(ServerProgram, RefusesBadCommandLinesAndUnsafeListening) {
    // Text may appear anywhere in the combined output. In these cases status 2 goes with a bad
    // command line, 1 with a valid one the server can't start from, and 0 with help.
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Text;
    };
    const std::string folder = Folder();
    const Case cases[] = {
        {{"--database-folder", folder, "--listen", "0.0.0.0", "--port", "0"},
         1,
         "qrdserver: a transport secret is required to listen on 0.0.0.0; use --allow-plain-network to accept clients "
         "without one"},
        {{"--database-folder", folder, "--transport-cipher", "rijndael-128", "--transport-mode", "ofb"}, 2, "usage:"},
        {{"--database-folder", folder + "/missing", "--port", "0"}, 1, "does not exist"},
        {{"--database-folder", folder, "--no-such-option"}, 2, "unknown option --no-such-option"},
        {{"--port", "0"}, 2, "--database-folder is required"},
        {{"--database-folder", folder, "--listen", "::1", "--port", "0"},
         1,
         "qrdserver: cannot listen on ::1: IPv6 addresses are not served; use an IPv4 address such as 127.0.0.1"},
        // The bounds of connects being made, of the refusal table and of the heap kept.
        {{"--database-folder", folder, "--port", "0", "--max-pending-connects", "0"},
         2,
         "invalid value for --max-pending-connects"},
        {{"--database-folder", folder, "--port", "0", "--max-refusal-entries", "many"},
         2,
         "invalid value for --max-refusal-entries"},
        {{"--database-folder", folder, "--port", "0", "--keep-free-heap-bytes", "-1"},
         2,
         "invalid value for --keep-free-heap-bytes"},
        {{"--help"}, 0, "[--max-request-bytes N] [--max-pending-connects N]\n"
                        "                 [--max-refusal-entries N] [--keep-free-heap-bytes N]"},
        // Help is an answer, not a refusal, whatever else is given.
        {{"--help"}, 0, "usage: qrdserver --database-folder DIR"},
        {{"--port", "0", "-h"}, 0, "usage: qrdserver --database-folder DIR"},
        // A secret file that cannot be used is named with the reason.
        {{"--database-folder", folder, "--port", "0", "--transport-cipher", "rijndael-128", "--transport-mode", "cbc",
          "--transport-password-file", folder + "/no-such.secret"},
         1,
         "qrdserver: cannot read the transport password file " + folder +
             "/no-such.secret: No such file or directory"},
        {{"--database-folder", folder, "--port", "0", "--transport-cipher", "rijndael-128", "--transport-mode", "cbc",
          "--transport-password-file", folder + "/empty.secret"},
         1, "qrdserver: cannot read the transport password file " + folder + "/empty.secret: the file is empty"},
        {{"--database-folder", folder, "--port", "0", "--transport-cipher", "rijndael-128", "--transport-mode", "cbc",
          "--transport-password-file", folder},
         1, "qrdserver: cannot read the transport password file " + folder + ": Is a directory"},
    };
    // Created before the loop, since the table holds only the path and one case needs the file to
    // exist with no content.
    std::ofstream(folder + "/empty.secret").close();
    for (const Case& c : cases) {
        ServerProcess server(c.Args);
        // The process must end by itself. If it started serving instead, Wait would return -1
        // after 10 s and the destructor would kill it.
        EXPECT_EQ(server.Wait(), c.Status) << c.Text;
        EXPECT_NE(server.AllOutput().find(c.Text), std::string::npos) << server.AllOutput();
    }
}

// What README.md tells a new user: a database file made locally in a folder, qrdserver serving
// that folder, and a program opening a table of it through the components.
TEST(ServerProgram, AProgramOpensARemoteTableThroughTheComponents) {
    platform_test::TempFolder folder;
    components_test::CreateComponentsDatabase(folder / "shop.qdb");
    ServerProcess server({"--database-folder", folder.Path(), "--port", "0"});
    const std::string ready = server.ReadLineStarting("qrdserver: listening on 127.0.0.1:");
    ASSERT_FALSE(ready.empty());
    {
        // This block destroys the client objects, the guard last, before the server is told to
        // stop.
        TQRDClientStartupGuard client;
        TQRDDatabase database(nullptr);
        database.SetDatabaseName("shop");
        database.SetLocalDatabase(false);
        // The cast gives null unless the database offers the remote kind of parameters, which is
        // why local mode is switched off first.
        auto* params = dynamic_cast<TQRDClientConnectParamsEditor*>(database.ConnectionParams());
        ASSERT_NE(params, nullptr);
        params->SetDatabaseName("shop");
        params->SetRemoteHost("127.0.0.1");
        params->SetRemotePort(PortOf(ready));
        database.Open();
        TQRDTable customers(nullptr);
        // The table is given no pointer to the database object; the name "shop", set on both, ties
        // them together.
        customers.SetDatabaseName("shop");
        customers.SetTableName(u"customers");
        customers.Open();
        std::vector<std::u16string> names;
        for (customers.First(); !customers.Eof(); customers.Next()) names.push_back(customers.FieldByName(u"name")->AsString());
        // Comparing whole vectors checks the number of rows and their order as well as the names.
        EXPECT_EQ(names, (std::vector<std::u16string>{u"Ann", u"Bob", u"Cid"}));
        customers.Close();
        database.Close();
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
