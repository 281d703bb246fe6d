// A kvnetd process with 100 connected idle peers, beside the same process with none (the
// baseline, measured in the same run). Over 5 seconds each: CPU use (from the scheduler's
// run time of the process), wake-ups (voluntary and involuntary context switches of its main
// thread) and resident memory. Targets: with 100 peers under 1% of one core, under 64 MiB, and
// no more wake-ups than the 100 ms main timer makes (10 a second, some slack for the
// once-a-second step); the exit code is 1 when one is missed.
//
// The peers are plain sockets of this process that announce themselves with an Info packet
// and then stay silent, as idle peers do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "protocol/Peers.h"
#include "protocol/PeersEnvelope.h"

namespace {

using kvbench::FreePort;
using kvbench::ReadFile;
using kvbench::StatusValue;

constexpr int kPeers = 100;
constexpr double kMeasureSeconds = 5.0;
constexpr double kCpuLimitPercent = 1.0;
constexpr double kRssLimitMiB = 64.0;
// The 100 ms main timer wakes the program 10 times a second; the once-a-second step and the
// timer's own jitter add a little.
constexpr double kWakeupLimitPerSecond = 13.0;

struct Figures {
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    double rssMiB = 0;
    bool ok = false;
};
Figures g_baseline, g_loaded;
std::string g_error;

// CPU time of the process in ms: the scheduler's run time, else utime + stime.
double CpuMs(pid_t pid) {
    const std::string sched = ReadFile("/proc/" + std::to_string(pid) + "/schedstat");
    if (!sched.empty()) return std::atof(sched.c_str()) / 1e6;
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    double ticks = 0;
    // The command name in field 2 has no blanks here ("(kvnetd)").
    for (int i = 1; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Switches(pid_t pid) {
    return StatusValue(pid, "voluntary_ctxt_switches") +
           StatusValue(pid, "nonvoluntary_ctxt_switches");
}

Figures Measure(pid_t pid) {
    Figures f;
    const double cpu0 = CpuMs(pid), sw0 = Switches(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpuPercent = (CpuMs(pid) - cpu0) / (seconds * 1000.0) * 100.0;
    f.wakeupsPerSecond = (Switches(pid) - sw0) / seconds;
    f.rssMiB = StatusValue(pid, "VmRSS") / 1024.0;
    f.ok = true;
    return f;
}

// An idle peer: connected to 127.0.0.1:port, announced by an Info packet with its name and
// its own local port.
int ConnectIdlePeer(int port, int index) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    std::string data;
    kv::AppendText(data, "idle" + std::to_string(index));
    kv::AppendText(data, std::to_string(ntohs(local.sin_port)));
    kv::EnvelopeContext ctx;
    ctx.useCompression = false;
    const kv::PackResult packet = kv::Pack(data, kv::cmd::Info, ctx);
    if (packet.status != kv::PackStatus::Ok ||
        send(fd, packet.packet.data(), packet.packet.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(packet.packet.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

void BM_IdlePeers(benchmark::State& state) {
    for (auto _ : state) {
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string kvnetd = std::filesystem::path(exe).parent_path() / "kvnetd";
        if (!std::filesystem::exists(kvnetd)) {
            g_error = "kvnetd not found beside the benchmark: " + kvnetd;
            state.SkipWithError(g_error.c_str());
            return;
        }
        char tmpl[] = "/tmp/kvbench-idle-XXXXXX";
        const std::string home = mkdtemp(tmpl) ? tmpl : "";
        const int port = FreePort();
        std::ofstream(home + "/kvnet.con") << "[Settings]\nMyName=bench\nMyPort=" << port
                                           << "\nConnectionMethod=2\nIntranet=1\nUseSound=0\n";
        const std::string log = home + "/kvnetd.log";

        setenv("KVNET_LOCAL_ADDRESSES", "127.0.0.1", 1);
        setenv("KVNET_PING_HOSTS", "127.0.0.1:9", 1);
        setenv("KVNET_IP_SITES", "http://127.0.0.1:9/", 1);
        const pid_t pid = kvbench::Spawn({kvnetd, "--home", home}, log);
        if (pid == 0) {
            g_error = "cannot start kvnetd";
            state.SkipWithError(g_error.c_str());
            return;
        }

        std::vector<int> peers;
        if (!kvbench::WaitForText(log, "Turn Not Signed-In", 10000)) {
            g_error = "kvnetd did not get ready";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            g_baseline = Measure(pid);
            for (int i = 0; i < kPeers; ++i) {
                const int fd = ConnectIdlePeer(port, i);
                if (fd >= 0) peers.push_back(fd);
            }
            if (!kvbench::WaitForText(log, "): Ready", 20000, kPeers)) {
                g_error = "the peers did not all become Ready";
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                g_loaded = Measure(pid);
            }
        }
        kvbench::Stop(pid, 20000);
        for (int fd : peers) close(fd);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        if (!g_error.empty()) {
            state.SkipWithError(g_error.c_str());
            return;
        }
        state.counters["cpu_pct_0"] = g_baseline.cpuPercent;
        state.counters["cpu_pct_100"] = g_loaded.cpuPercent;
        state.counters["wakeups_s_0"] = g_baseline.wakeupsPerSecond;
        state.counters["wakeups_s_100"] = g_loaded.wakeupsPerSecond;
        state.counters["rss_mib_100"] = g_loaded.rssMiB;
    }
}
BENCHMARK(BM_IdlePeers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!g_error.empty()) {
        std::printf("idle peers: %s\n", g_error.c_str());
        return 1;
    }
    if (!g_loaded.ok) return 0;  // filtered out
    const double mainTimerRate = 10.0;
    std::printf("\nkvnetd over %.0f s        no peer   %d idle peers   target\n", kMeasureSeconds,
                kPeers);
    std::printf("CPU, %% of one core     %8.3f   %13.3f   < %.1f\n", g_baseline.cpuPercent,
                g_loaded.cpuPercent, kCpuLimitPercent);
    std::printf("wake-ups per second   %8.1f   %13.1f   <= %.0f (100 ms timer: %.0f)\n",
                g_baseline.wakeupsPerSecond, g_loaded.wakeupsPerSecond, kWakeupLimitPerSecond,
                mainTimerRate);
    std::printf("resident memory, MiB  %8.1f   %13.1f   < %.0f\n", g_baseline.rssMiB,
                g_loaded.rssMiB, kRssLimitMiB);
    std::printf("with peers / without: CPU %.2f, wake-ups %.2f; wake-ups / main timer %.2f\n",
                g_baseline.cpuPercent > 0 ? g_loaded.cpuPercent / g_baseline.cpuPercent : 0.0,
                g_baseline.wakeupsPerSecond > 0
                    ? g_loaded.wakeupsPerSecond / g_baseline.wakeupsPerSecond
                    : 0.0,
                g_loaded.wakeupsPerSecond / mainTimerRate);
    bool missed = false;
    auto check = [&missed](bool ok, const char* what) {
        if (!ok) {
            std::printf("MISSED: %s\n", what);
            missed = true;
        }
    };
    check(g_loaded.cpuPercent < kCpuLimitPercent, "CPU under 1% of one core with 100 peers");
    check(g_loaded.rssMiB < kRssLimitMiB, "resident memory under 64 MiB with 100 peers");
    check(g_loaded.wakeupsPerSecond <= kWakeupLimitPerSecond,
          "no more wake-ups than the 100 ms main timer with 100 idle peers");
    return missed ? 1 : 0;
}
