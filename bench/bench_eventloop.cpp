// Event loop and TCP layer figures, each beside a baseline measured in the same run:
//  - IdleCpu: CPU time used by a loop that runs 2 s with no timer, with the 100 ms main
//    timer, and with the 2 ms data-tick timer (the baseline: a loop that is busy on purpose).
//    An idle loop should use next to nothing.
//  - TcpThroughput: 64 MiB through TcpSocket over 127.0.0.1 (both ends on one loop) against
//    the same transfer through plain non-blocking sockets and poll on one thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/TcpSocket.h"
#include "platform/EventLoop.h"

namespace {

double CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Runs a loop for ms milliseconds with a periodic timer of periodMs (0: none); returns the CPU
// milliseconds used and counts the timer's ticks.
double LoopCpu(int ms, int periodMs, long& ticks) {
    auto loop = kv::MakeEventLoop();
    ticks = 0;
    if (periodMs > 0) loop->StartTimer(periodMs, true, [&] { ++ticks; });
    loop->StartTimer(ms, false, [&] { loop->Quit(0); });
    const double before = CpuMs();
    loop->Run();
    return CpuMs() - before;
}

void BM_IdleCpu(benchmark::State& state) {
    constexpr int kMs = 2000;
    for (auto _ : state) {
        long ticks = 0;
        const double busy = LoopCpu(kMs, 2, ticks);
        state.counters["tick2ms_cpu_ms"] = busy;
        state.counters["tick2ms_ticks"] = double(ticks);
        const double main = LoopCpu(kMs, 100, ticks);
        state.counters["timer100ms_cpu_ms"] = main;
        state.counters["timer100ms_ticks"] = double(ticks);
        const double idle = LoopCpu(kMs, 0, ticks);
        state.counters["idle_cpu_ms"] = idle;
        state.counters["timer100ms_vs_tick2ms"] = busy > 0 ? main / busy : 0;
        state.counters["idle_vs_tick2ms"] = busy > 0 ? idle / busy : 0;
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr std::size_t kBytes = 64u << 20;

// A connected pair of TCP sockets over 127.0.0.1 (client, server).
std::pair<int, int> RawPair() {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(l, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&sin), &len);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    const int s = accept(l, nullptr, nullptr);
    close(l);
    return {c, s};
}

// Baseline: the same transfer on one thread with plain non-blocking sockets and poll, reading
// 32768 bytes at a time: what the layer does, without the layer.
double RawSeconds() {
    auto [c, s] = RawPair();
    fcntl(c, F_SETFL, O_NONBLOCK);
    fcntl(s, F_SETFL, O_NONBLOCK);
    const std::string data(kBytes, 'x');
    char buffer[32768];
    std::size_t sent = 0, got = 0;
    const auto start = std::chrono::steady_clock::now();
    while (got < kBytes) {
        pollfd fds[2] = {{c, short(sent < kBytes ? POLLOUT : 0), 0}, {s, POLLIN, 0}};
        if (poll(fds, 2, 10000) <= 0) break;
        if (fds[0].revents & POLLOUT) {
            const ssize_t w = send(c, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (w > 0) sent += std::size_t(w);
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t r = recv(s, buffer, sizeof buffer, 0);
            if (r > 0) got += std::size_t(r);
        }
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(c);
    close(s);
    return secs;
}

// The layer: one Send of everything, read 32768 bytes per event as the sessions do.
double LayerSeconds() {
    auto loop = kv::MakeEventLoop();
    kv::TcpSocket listener(*loop);
    std::unique_ptr<kv::TcpSocket> server;
    std::size_t got = 0;
    char buffer[32768];
    listener.SetAddress("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [&](kv::TcpSocket& l, int) {
        server = std::make_unique<kv::TcpSocket>(*loop);
        server->OnDataAvailable = [&](kv::TcpSocket& s, int) {
            const auto r = s.Receive(buffer, sizeof buffer);
            if (r > 0) got += std::size_t(r);
            if (got >= kBytes) loop->Quit(0);
        };
        server->Adopt(l.Accept());
    };
    listener.Listen();
    kv::TcpSocket client(*loop);
    std::string data(kBytes, 'x');
    std::chrono::steady_clock::time_point start;
    client.OnSessionConnected = [&](kv::TcpSocket& c, int) {
        start = std::chrono::steady_clock::now();
        c.Send(std::move(data));  // hands the buffer over: no copy in the figure
    };
    client.SetAddress("127.0.0.1");
    client.SetPort(std::to_string(listener.LocalPort()));
    client.Connect();
    loop->StartTimer(60000, false, [&] { loop->Quit(1); });
    loop->Run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TcpThroughput(benchmark::State& state) {
    for (auto _ : state) {
        const double raw = RawSeconds();
        const double layer = LayerSeconds();
        state.counters["raw_MiBps"] = kBytes / raw / (1 << 20);
        state.counters["layer_MiBps"] = kBytes / layer / (1 << 20);
        state.counters["layer_vs_raw"] = raw / layer;
    }
}
BENCHMARK(BM_TcpThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
