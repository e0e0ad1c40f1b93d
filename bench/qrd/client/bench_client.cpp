// The client against the qrdserver program (a child process on 127.0.0.1, port 0): the
// round trip of a short command beside a floor of two plain UDP sockets, the throughput of
// user messages, and the server's resident memory with idle sessions and after transfers.
// Through the components on a client database: the round trip of InTransaction, the fetch
// of one record outside the cache's window, a First ... Next scan of RecordCount() rows
// (an Int32 key, a varchar(20), a double and a date) with the default cache and network
// settings and with the QRDLocal preset and a 4 MiB cache, beside the same walk on the file
// opened locally and SQLite stepping SELECT * over the same rows, and the server's peak
// resident size during that scan and with 64 idle connected databases. SQL through a query
// component: a point SELECT prepared once and run 10,000 times with a changing key (client,
// local, SQLite's prepared statement; median per execution), and a 10,000-row result walked
// to the end as a result table and as a live cursor, beside the local query.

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
#include "platform/text/Unicode.h"
#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientManager.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDMain.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "qrd/query/QRDQueryStartup.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/client/support/FaultRelay.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

#ifdef QRD_BENCH_SQLITE
#include "bench/common/SQLitePeer.h"
#endif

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
                                         "100",              "--max-sessions-per-address", "100"};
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
    // The folder it serves.
    const std::string& Folder() const { return FFolder; }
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


// ---- Remote tables through the components ------------------------------------------------

// The rows of the component benchmarks (bench/qrd/ComponentsBenchData.h, which this layer's
// benchmark cannot include): QRD_BENCH_COMPONENTS_RECORDS rows, 100,000 otherwise.
int32_t RecordCount() {
    static const int32_t count = [] {
        const char* text = std::getenv("QRD_BENCH_COMPONENTS_RECORDS");
        const int32_t n = text != nullptr ? std::atoi(text) : 0;
        return n > 0 ? n : 100000;
    }();
    return count;
}
void ReportRecords(benchmark::State& state, int64_t Records) {
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}
std::u16string NameOf(int32_t i) {
    return u"name " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"-" +
           std::u16string(1, static_cast<char16_t>(u'a' + (i / 26) % 26));
}
double AmountOf(int32_t i) { return i * 1.25; }
double DateOf(int32_t i) { return 36526.0 + i % 3650; }  // days from 1899-12-30: 2000-01-01 on

// The client started once for the remote rows (the components start the local engine).
void StartClient() {
    static const bool started = [] {
        qrd::QRDMain::SessionList();
        StartUpClient();
        StartUpQuery();
        return true;
    }();
    (void)started;
}

// Makes Folder/<Name>.qdb with the table t (id Int32, primary index PK; name varchar(20);
// amount double; born date) holding Rows rows, through the components on the local engine.
void MakeServedDatabase(const std::string& Folder, const std::string& Name, int32_t Rows) {
    StartClient();
    const std::string path = Folder + "/" + Name + ".qdb";
    {
        auto session = qrd::local_test::NewSession(path, true);
        qrd::core_test::TTableDefs defs;
        defs.Field(u"id", aftInteger);
        defs.Field(u"name", aftString, 20);
        defs.Field(u"amount", aftDouble);
        defs.Field(u"born", aftDate);
        qrd::fk_test::AddPrimaryKey(defs, u"PK", u"id");
        qrd::local_test::CreateTable(*session, u"t", defs);
        session->SetConnected(false);
    }
    if (Rows == 0) return;
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName("maker");
    database->SetDatabaseFileNameAnsi(path);
    database->Open();
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetDatabaseName("maker");
    table->SetTableName(u"t");
    table->Open();
    database->StartTransaction();
    for (int32_t i = 1; i <= Rows; ++i) {
        table->Append();
        table->FieldByName(u"id")->SetAsInteger(i);
        table->FieldByName(u"name")->SetAsString(NameOf(i));
        table->FieldByName(u"amount")->SetAsFloat(AmountOf(i));
        table->FieldByName(u"born")->SetAsDateTime(DateOf(i));
        table->Post();
    }
    database->Commit();
    table.reset();
    database.reset();
}

// How a remote database component is set up: the defaults, or the QRDLocal preset with a
// 4 MiB cache; MinCacheSize when not 0.
struct RemoteSettings {
    bool Tuned = false;
    int64_t MinCacheSize = 0;
};

// A client database component on the served file Name and, when Table is set, a table
// component of t on it.
struct RemoteTable {
    RemoteTable(int32_t Port, const std::string& Name, bool Table, RemoteSettings Settings = {}) {
        StartClient();
        static int serial = 0;
        alias = "remote" + std::to_string(++serial);
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName(alias);
        database->SetLocalDatabase(false);
        auto* params = dynamic_cast<TQRDClientConnectParamsEditor*>(database->ConnectionParams());
        params->SetDatabaseName(Name);
        params->SetRemoteHost("127.0.0.1");
        params->SetRemotePort(Port);
        if (Settings.Tuned) {
            params->NetworkSettings()->SetDefaultSettings(QRDLocal);
            params->SetMaxCacheSize(int64_t{4} << 20);
        }
        if (Settings.MinCacheSize != 0) params->SetMinCacheSize(Settings.MinCacheSize);
        database->Open();
        if (!Table) return;
        table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName(alias);
        table->SetTableName(u"t");
        table->Open();
    }
    ~RemoteTable() {
        table.reset();
        if (database) database->Close();
        database.reset();
    }
    std::string alias;
    std::unique_ptr<TQRDDatabase> database;
    std::unique_ptr<TQRDTable> table;
};

// Reads every field of every row First ... Next; the rows read.
int64_t Walk(TQRDTable& Table) {
    platform::TField* id = Table.FieldByName(u"id");
    platform::TField* name = Table.FieldByName(u"name");
    platform::TField* amount = Table.FieldByName(u"amount");
    platform::TField* born = Table.FieldByName(u"born");
    std::u16string text;
    int64_t read = 0;
    double sum = 0;
    for (Table.First(); !Table.Eof(); Table.Next()) {
        sum += id->AsInteger() + amount->AsFloat() + born->AsDateTime();
        name->AsStringInto(text);
        benchmark::DoNotOptimize(text.data());
        ++read;
    }
    benchmark::DoNotOptimize(sum);
    return read;
}

// The shared server's folder with an empty "small" database and the scanned "rows".
ServerChild& ServerWithDatabases() {
    ServerChild& server = SharedServer();
    static const bool made = [&] {
        if (server.Port() == 0) return false;
        MakeServedDatabase(server.Folder(), "small", 0);
        MakeServedDatabase(server.Folder(), "rows", RecordCount());
        return true;
    }();
    (void)made;
    return server;
}

// InTransaction: a 2-byte request and a 2-byte answer, through the database component.
void BM_InTransactionRoundTrip(benchmark::State& state) {
    ServerChild& server = ServerWithDatabases();
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    RemoteTable remote(server.Port(), "small", false);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(remote.database->InTransaction());
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const Percentiles p = Measure(micros);
    state.counters["median_us"] = p.Median;
    state.counters["p99_us"] = p.P99;
}
BENCHMARK(BM_InTransactionRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// SetRecNo to a record outside the window, with MinCacheSize the record size: each step
// loads a block of one record.
void BM_OneRecordFetch(benchmark::State& state) {
    ServerChild& server = ServerWithDatabases();
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    int64_t recordSize = 0;
    {
        RemoteTable probe(server.Port(), "rows", true);
        recordSize = probe.table->Handle()->RecordSize();
    }
    RemoteTable remote(server.Port(), "rows", true, {false, recordSize});
    std::vector<double> micros;
    int64_t step = 0;
    const int64_t rows = RecordCount();
    for (auto _ : state) {
        // Numbers far apart, never the one before.
        const int64_t recNo = (step++ * 7919) % rows + 1;
        const auto start = Clock::now();
        remote.table->SetRecNo(recNo);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (remote.table->FieldByName(u"id")->AsInteger() != recNo) return state.SkipWithError("wrong record");
    }
    const Percentiles p = Measure(micros);
    state.counters["median_us"] = p.Median;
    state.counters["p99_us"] = p.P99;
    state.counters["record_bytes"] = static_cast<double>(recordSize);
}
BENCHMARK(BM_OneRecordFetch)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The scan through a client table: args[0] 0 the default settings, 1 the QRDLocal preset
// and a 4 MiB cache. A server of its own holds the file, so that its peak resident size is
// the scan's.
void BM_RemoteScan(benchmark::State& state) {
    ServerChild server;
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    MakeServedDatabase(server.Folder(), "rows", RecordCount());
    const int64_t before = server.StatusKiB("VmHWM");
    RemoteTable remote(server.Port(), "rows", true, {state.range(0) != 0, 0});
    for (auto _ : state)
        if (Walk(*remote.table) != RecordCount()) state.SkipWithError("records missing");
    ReportRecords(state, RecordCount());
    state.counters["server_hwm_before_MiB"] = before / 1024.0;
    state.counters["server_hwm_MiB"] = server.StatusKiB("VmHWM") / 1024.0;
}
BENCHMARK(BM_RemoteScan)->Arg(0)->Arg(1)->ArgName("tuned")->UseRealTime()->Unit(benchmark::kMillisecond);

// The walk with the default settings through a relay that loses args[0] % of the datagrams
// each way (0: the relay's own cost); the shared server.
void BM_RemoteScanLossy(benchmark::State& state) {
    ServerChild& server = ServerWithDatabases();
    if (server.Port() == 0) return state.SkipWithError("the server did not start");
    qrd::test::FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 20261218);
    RemoteTable remote(relay.Port(), "rows", true);
    // A first walk without loss: the fresh memory of a session's first walk is not the loss's.
    if (Walk(*remote.table) != RecordCount()) state.SkipWithError("records missing");
    qrd::test::FaultRates rates;
    rates.Drop = static_cast<double>(state.range(0)) / 100.0;
    relay.SetRates(rates, rates);
    for (auto _ : state)
        if (Walk(*remote.table) != RecordCount()) state.SkipWithError("records missing");
    relay.SetRates({}, {});
    ReportRecords(state, RecordCount());
    state.counters["dropped"] = static_cast<double>(relay.Up.Dropped + relay.Down.Dropped);
}
BENCHMARK(BM_RemoteScanLossy)
    ->Arg(0)
    ->Arg(5)
    ->Arg(20)
    ->ArgName("loss_pct")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same walk on the same rows, the file opened locally.
void BM_LocalScan(benchmark::State& state) {
    StartClient();
    platform_test::TempFolder folder;
    MakeServedDatabase(folder.Path(), "rows", RecordCount());
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName("local_rows");
    database->SetDatabaseFileNameAnsi(folder.Path() + "/rows.qdb");
    database->Open();
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetDatabaseName("local_rows");
    table->SetTableName(u"t");
    table->Open();
    for (auto _ : state)
        if (Walk(*table) != RecordCount()) state.SkipWithError("records missing");
    ReportRecords(state, RecordCount());
    table.reset();
    database.reset();
}
BENCHMARK(BM_LocalScan)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef QRD_BENCH_SQLITE
// The benchmark's rows in a SQLite table t, written in one transaction.
void FillSQLiteRows(bench::SQLitePeer& sqlite) {
    sqlite.Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), amount REAL, born INTEGER)");
    sqlite3_stmt* insert = sqlite.Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
    sqlite.Exec("BEGIN");
    for (int32_t i = 1; i <= RecordCount(); ++i) {
        const std::string name = platform::WideToUtf8(NameOf(i));
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, AmountOf(i));
        sqlite3_bind_int(insert, 4, static_cast<int>(DateOf(i)));
        sqlite.Step(insert);
    }
    sqlite.Exec("COMMIT");
    sqlite3_finalize(insert);
}

// SQLite stepping SELECT * over the same rows in a file database.
void BM_SQLiteScan(benchmark::State& state) {
    platform_test::TempFolder folder;
    bench::SQLitePeer sqlite(folder / "rows.sqlite");
    FillSQLiteRows(sqlite);
    sqlite3_stmt* select = sqlite.Prepare("SELECT * FROM t");
    for (auto _ : state) {
        int64_t read = 0;
        double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0) + sqlite3_column_double(select, 2) + sqlite3_column_int(select, 3);
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            ++read;
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        if (read != RecordCount()) state.SkipWithError("records missing");
    }
    sqlite3_finalize(select);
    ReportRecords(state, RecordCount());
}
BENCHMARK(BM_SQLiteScan)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

// ---- SQL through a query component ---------------------------------------------------------

// The rows opened locally: a file of their own, made once.
const std::string& LocalRowsFolder() {
    static platform_test::TempFolder folder;
    static const bool made = [&] {
        MakeServedDatabase(folder.Path(), "rows", RecordCount());
        return true;
    }();
    (void)made;
    static const std::string path = folder.Path();
    return path;
}

struct LocalRows {
    LocalRows() {
        StartClient();
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("local_sql_rows");
        database->SetDatabaseFileNameAnsi(LocalRowsFolder() + "/rows.qdb");
        database->Open();
    }
    ~LocalRows() { database.reset(); }
    std::unique_ptr<TQRDDatabase> database;
};

std::unique_ptr<TQRDQuery> NewQuery(const std::string& Alias, const std::u16string& SQL, bool RequestLive) {
    auto query = std::make_unique<TQRDQuery>(nullptr);
    query->SetDatabaseName(Alias);
    query->SetRequestLive(RequestLive);
    query->SQL()->SetText(SQL);
    return query;
}

// Reads every field of the current row.
void ReadRow(TQRDQuery& Query, std::u16string& Text, double& Sum) {
    Sum += Query.Fields()[0]->AsInteger() + Query.Fields()[2]->AsFloat() + Query.Fields()[3]->AsDateTime();
    Query.Fields()[1]->AsStringInto(Text);
    benchmark::DoNotOptimize(Text.data());
}

// SELECT * FROM t WHERE id = :id, prepared once, each execution with another id: arg 0
// through a client database, 1 on the file opened locally; args 2, 3 and 4 through a client
// database behind a relay that loses 0, 5 and 20 % of the datagrams each way. Median, mean
// and p99 per execution.
void BM_PointSelect(benchmark::State& state) {
    std::unique_ptr<RemoteTable> remote;
    std::unique_ptr<LocalRows> local;
    std::unique_ptr<qrd::test::FaultRelay> relay;
    std::string alias;
    if (state.range(0) != 1) {
        ServerChild& server = ServerWithDatabases();
        if (server.Port() == 0) return state.SkipWithError("the server did not start");
        int32_t port = server.Port();
        if (state.range(0) >= 2) {
            relay = std::make_unique<qrd::test::FaultRelay>(
                platform::Ipv4Endpoint{platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 20261218);
            port = relay->Port();
        }
        remote = std::make_unique<RemoteTable>(port, "rows", false, RemoteSettings{true, 0});
        alias = remote->alias;
        if (relay) {
            qrd::test::FaultRates rates;
            rates.Drop = state.range(0) == 3 ? 0.05 : state.range(0) == 4 ? 0.20 : 0.0;
            relay->SetRates(rates, rates);
        }
    } else {
        local = std::make_unique<LocalRows>();
        alias = "local_sql_rows";
    }
    auto query = NewQuery(alias, u"SELECT * FROM t WHERE id = :id", false);
    query->Prepare();
    platform::TParam* id = query->ParamByName(u"id");
    std::vector<double> micros;
    std::u16string text;
    double sum = 0;
    int32_t key = 0;
    for (auto _ : state) {
        key = (key + 7919) % RecordCount();
        const auto start = Clock::now();
        id->SetAsInteger(key + 1);
        query->Open();
        if (query->Eof()) state.SkipWithError("row missing");
        ReadRow(*query, text, sum);
        query->Close();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    benchmark::DoNotOptimize(sum);
    if (relay) relay->SetRates({}, {});
    query->UnPrepare();
    query.reset();
    const Percentiles p = Measure(micros);
    state.counters["median_us"] = p.Median;
    state.counters["p99_us"] = p.P99;
    double total = 0;
    for (double m : micros) total += m;
    state.counters["mean_us"] = micros.empty() ? 0 : total / static_cast<double>(micros.size());
    if (relay) state.counters["dropped"] = static_cast<double>(relay->Up.Dropped + relay->Down.Dropped);
}
BENCHMARK(BM_PointSelect)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->ArgName("path")
    ->Iterations(10000)
    ->Unit(benchmark::kMicrosecond);

#ifdef QRD_BENCH_SQLITE
// SQLite's prepared statement over the same rows: bind, step, read, reset.
void BM_SQLitePointSelect(benchmark::State& state) {
    platform_test::TempFolder folder;
    bench::SQLitePeer sqlite(folder / "rows.sqlite");
    FillSQLiteRows(sqlite);
    sqlite3_stmt* select = sqlite.Prepare("SELECT * FROM t WHERE id = ?");
    std::vector<double> micros;
    double sum = 0;
    int32_t key = 0;
    for (auto _ : state) {
        key = (key + 7919) % RecordCount();
        const auto start = Clock::now();
        sqlite3_bind_int(select, 1, key + 1);
        if (sqlite3_step(select) != SQLITE_ROW) state.SkipWithError("row missing");
        sum += sqlite3_column_int(select, 0) + sqlite3_column_double(select, 2) + sqlite3_column_int(select, 3);
        benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
        sqlite3_reset(select);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(select);
    const Percentiles p = Measure(micros);
    state.counters["median_us"] = p.Median;
    state.counters["p99_us"] = p.P99;
}
BENCHMARK(BM_SQLitePointSelect)->Iterations(10000)->Unit(benchmark::kMicrosecond);
#endif

// SELECT * FROM t WHERE id <= 10000 opened and walked to the end: arg 0 a result table
// through a client database, 1 a live cursor through it, 2 the local query.
void BM_SQLResultWalk(benchmark::State& state) {
    constexpr int32_t Rows = 10000;
    std::unique_ptr<RemoteTable> remote;
    std::unique_ptr<LocalRows> local;
    std::string alias;
    if (state.range(0) < 2) {
        ServerChild& server = ServerWithDatabases();
        if (server.Port() == 0) return state.SkipWithError("the server did not start");
        remote = std::make_unique<RemoteTable>(server.Port(), "rows", false, RemoteSettings{true, 0});
        alias = remote->alias;
    } else {
        local = std::make_unique<LocalRows>();
        alias = "local_sql_rows";
    }
    auto query = NewQuery(alias, u"SELECT * FROM t WHERE id <= 10000", state.range(0) == 1);
    std::u16string text;
    double sum = 0;
    for (auto _ : state) {
        query->Open();
        int32_t read = 0;
        for (; !query->Eof(); query->Next()) {
            ReadRow(*query, text, sum);
            ++read;
        }
        query->Close();
        if (read != Rows) state.SkipWithError("rows missing");
    }
    benchmark::DoNotOptimize(sum);
    query.reset();
    ReportRecords(state, Rows);
}
BENCHMARK(BM_SQLResultWalk)->Arg(0)->Arg(1)->Arg(2)->ArgName("kind")->UseRealTime()->Unit(benchmark::kMillisecond);

// The server's peak resident size with 1 and 64 connected client databases (each a local
// session on the server), idle; a server of its own.
void BM_ServerMemoryDatabases(benchmark::State& state) {
    for (auto _ : state) {
        ServerChild server;
        if (server.Port() == 0) return state.SkipWithError("the server did not start");
        MakeServedDatabase(server.Folder(), "small", 0);
        std::deque<RemoteTable> databases;
        databases.emplace_back(server.Port(), "small", false);
        const int64_t one = server.StatusKiB("VmHWM");
        while (databases.size() < 64) databases.emplace_back(server.Port(), "small", false);
        const int64_t sixtyFour = server.StatusKiB("VmHWM");
        state.counters["hwm_1_database_MiB"] = one / 1024.0;
        state.counters["hwm_64_databases_MiB"] = sixtyFour / 1024.0;
        state.counters["growth_per_database_KiB"] = static_cast<double>(sixtyFour - one) / 63.0;
    }
}
BENCHMARK(BM_ServerMemoryDatabases)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
