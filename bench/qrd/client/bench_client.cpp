// The client against the qrdserver program (a child process on 127.0.0.1, port 0): the
// round trip of a short command beside a floor of two plain UDP sockets, the throughput of
// user messages, and the server's resident memory with idle sessions and after transfers.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/UdpSocket.h"
#include "qrd/client/QRDClientManager.h"

extern char** environ;

namespace {

using namespace qrd;
using Clock = std::chrono::steady_clock;

// The server program with its log in a file of its own folder.
class ServerChild {
public:
    ServerChild() {
        char folder[] = "/tmp/qrd_bench_client_XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        FFolder = folder;
        FLog = FFolder + "/server.log";
        const int log = ::open(FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, log, STDERR_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, log, STDOUT_FILENO);
        std::vector<std::string> args = {QRD_SERVER_PROGRAM, "--database-folder", FFolder,  "--port",
                                         "0",                "--idle-timeout",    "3600",   "--max-sessions",
                                         "100"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawn(&FPid, QRD_SERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(log);
        // The ready line: "qrdserver: listening on 127.0.0.1:<port>, ...".
        for (int i = 0; i < 1000 && FPort == 0; ++i) {
            std::ifstream in(FLog);
            std::string line;
            while (std::getline(in, line)) {
                const auto at = line.find("listening on 127.0.0.1:");
                if (at != std::string::npos) FPort = std::atoi(line.c_str() + at + 23);
            }
            if (FPort == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ServerChild() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
        std::error_code ignored;
        if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ignored);
    }
    int32_t Port() const { return FPort; }
    // A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
    int64_t StatusKiB(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
        return -1;
    }

private:
    std::string FFolder;
    std::string FLog;
    pid_t FPid = -1;
    int32_t FPort = 0;
};

class BenchSession : public TQRDSessionLink {
public:
    BenchSession(int32_t port, int32_t packetSize, uint8_t compression) {
        Params.PacketSize = packetSize;
        Params.CompressionAlgorithm = compression;
        Params.CompressionMode = compression;
        Params.TestPacketCount = 10;
        Params.MaxThreadCount = 4;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = port;
        Params.ConnectRetryCount = 2;
        Params.ConnectDelay = 2000;
        Params.SendTimeOut = 120000;
        Params.StartReceiveTimeOut = 60000;
        Params.ReceiveTimeOut = 120000;
        Params.ResendDelay = 100;
        Params.RequestDelay = 20;
        Params.DisconnectRetryCount = 1;
        Params.DisconnectDelay = 500;
        Params.WaitForTimeOut = 5000;
    }
    TQRDConnectParams Params;
    TQRDConnectParams& ConnectParams() override { return Params; }
    void DoOnError(int32_t code, int32_t native, const std::string& message) override {
        std::fprintf(stderr, "session error %d (%d): %s\n", code, native, message.c_str());
    }
    void OnDisconnect() override {}
    void DoCloseSessionOnNetworkError() override {}
};

struct Percentiles {
    double Median = 0;
    double P99 = 0;
};
Percentiles Measure(std::vector<double>& micros) {
    if (micros.empty()) return {};
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

ServerChild& SharedServer() {
    static ServerChild server;
    return server;
}

TQRDClientConnectionManager& SharedManager() {
    static TQRDClientConnectionManager manager;
    return manager;
}

// Text-like bytes that zlib halves or so.
std::vector<uint8_t> Body(std::size_t size) {
    std::vector<uint8_t> body(size);
    uint32_t x = 12345;
    for (auto& b : body) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>('a' + ((x >> 16) % 20));
    }
    return body;
}

// ---- Round trip ----------------------------------------------------------------------

// A 2-byte command answered by the server's short error reply.
void BM_CommandRoundTrip(benchmark::State& state) {
    ServerChild& server = SharedServer();
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    BenchSession session(server.Port(), 1464, 0);
    TQRDClientConnectionManager& manager = SharedManager();
    manager.Connect(session);
    std::vector<double> micros;
    const uint8_t command[2] = {4, 0};
    for (auto _ : state) {
        const auto start = Clock::now();
        manager.SendBuffer(session, command, 2, pcCommand);
        benchmark::DoNotOptimize(manager.ReceiveBuffer(session));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    manager.Disconnect(session);
    const Percentiles p = Measure(micros);
    state.counters["median_us"] = p.Median;
    state.counters["p99_us"] = p.P99;
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The floor: 35-byte datagrams between two plain sockets on two threads.
void BM_UdpPingPongFloor(benchmark::State& state) {
    platform::UdpSocket a;
    platform::UdpSocket b;
    platform::Ipv4Endpoint aEnd;
    platform::Ipv4Endpoint bEnd;
    a.Open();
    b.Open();
    a.Bind({platform::Ipv4Loopback, 0});
    b.Bind({platform::Ipv4Loopback, 0});
    a.BoundEndpoint(aEnd);
    b.BoundEndpoint(bEnd);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buffer[64];
        while (!stop) {
            const platform::UdpReceiveResult got = b.Receive(buffer, sizeof buffer, 200);
            if (got.Status == platform::UdpReceiveResult::Received) b.SendTo(buffer, got.Size, got.From);
        }
    });
    std::vector<double> micros;
    uint8_t datagram[35] = {};
    uint8_t buffer[64];
    for (auto _ : state) {
        const auto start = Clock::now();
        a.SendTo(datagram, sizeof datagram, bEnd);
        benchmark::DoNotOptimize(a.Receive(buffer, sizeof buffer, 1000));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    echo.join();
    const Percentiles p = Measure(micros);
    state.counters["median_us"] = p.Median;
    state.counters["p99_us"] = p.P99;
}
BENCHMARK(BM_UdpPingPongFloor)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// ---- Throughput ------------------------------------------------------------------------

// One user message of args[0] MB per iteration, at PacketSize args[1], zlib mode args[2].
void BM_MessageThroughput(benchmark::State& state) {
    ServerChild& server = SharedServer();
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    BenchSession session(server.Port(), static_cast<int32_t>(state.range(1)), static_cast<uint8_t>(state.range(2)));
    TQRDClientConnectionManager& manager = SharedManager();
    manager.Connect(session);
    const std::vector<uint8_t> body = Body(size);
    // The row's first transfer apart: it meets memory neither side has used yet (each fresh
    // page a fault), and the loop's figure is the steady state.
    uint64_t resent = manager.Statistics.PacketsResent.load();
    const auto first = Clock::now();
    manager.SendMessage(session, body.data(), static_cast<int32_t>(body.size()));
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - first).count();
    state.counters["first_resent"] = static_cast<double>(manager.Statistics.PacketsResent.load() - resent);
    resent = manager.Statistics.PacketsResent.load();
    for (auto _ : state) manager.SendMessage(session, body.data(), static_cast<int32_t>(body.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["resent"] = static_cast<double>(manager.Statistics.PacketsResent.load() - resent);
    int receive = 0;
    int send = 0;
    if (TQRDNetwork* network = manager.NetworkOfPort(session.Params.LocalPort)) network->Socket().GrantedBufferSizes(receive, send);
    state.counters["rcvbuf_KiB"] = receive / 1024.0;
    manager.Disconnect(session);
}
BENCHMARK(BM_MessageThroughput)
    ->ArgsProduct({{1, 16}, {1464, 65507}, {0, 1}})
    ->ArgNames({"MB", "packet", "zlib"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Server memory -----------------------------------------------------------------------

// The server's peak resident size with 1 and 64 idle sessions and after 100 transfers of
// 16 MB; a server of its own, so that earlier rows leave nothing in it.
void BM_ServerMemory(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        if (server.Port() == 0) return state.SkipWithError("the server did not start");
        TQRDClientConnectionManager manager;
        std::deque<BenchSession> sessions;
        manager.Connect(sessions.emplace_back(server.Port(), 65507, 0));
        const int64_t one = server.StatusKiB("VmHWM");
        while (sessions.size() < 64) manager.Connect(sessions.emplace_back(server.Port(), 65507, 0));
        const int64_t sixtyFour = server.StatusKiB("VmHWM");
        const std::vector<uint8_t> body = Body(std::size_t{16} << 20);
        for (int i = 0; i < 100; ++i)
            manager.SendMessage(sessions[static_cast<std::size_t>(i) % sessions.size()], body.data(),
                                static_cast<int32_t>(body.size()));
        const int64_t after = server.StatusKiB("VmHWM");
        state.counters["hwm_1_session_MiB"] = one / 1024.0;
        state.counters["hwm_64_sessions_MiB"] = sixtyFour / 1024.0;
        state.counters["growth_per_session_KiB"] = static_cast<double>(sixtyFour - one) / 63.0;
        state.counters["hwm_after_transfers_MiB"] = after / 1024.0;
        for (auto& session : sessions) manager.Disconnect(session);
    }
}
BENCHMARK(BM_ServerMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
