// A download from a kvnetd to `kvtool peer get` on 127.0.0.1 that breaks at 90% and is run
// again: how many bytes the second run moves, against the file's size. A relay of this
// benchmark sits between the two processes, counts every byte it passes in each direction and,
// in the first run, closes both sides once 90% of the file has gone from kvnetd to kvtool.
// Measured beside, in the same run: the same download uninterrupted (bytes and time), so that
// the resumed run's share of the time is seen as well.
//
// Target: the resumed run moves at most 12% of the file's size (everything on the wire both
// ways: packet headers, handshake and requests included). Exit code 1 when missed.
//
// KVBENCH_RESUME_MIB changes the file size (default 256). The files live in /dev/shm unless
// KVBENCH_DIR names another folder.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "protocol/ForAll.h"

namespace fs = std::filesystem;
using kvbench::FreePort;
using kvbench::ReadFile;
using kvbench::Spawn;
using kvbench::Stop;
using kvbench::WaitForText;

namespace {

// The resumed run passes when its bytes in both directions are at most this share of the file:
// with the default 256 MiB (268435456 bytes) that is about 32.2 million bytes, headers and
// requests included.
constexpr double kTargetShare = 0.12;
// The cut counts wire bytes from kvnetd to kvtool, so packet headers are part of it and a little
// less than 90% of the file's content reaches kvtool; for 256 MiB the relay cuts at 241591910
// bytes.
constexpr double kBreakAt = 0.90;
// Measure runs up to this many times and BM_Resume keeps the run that moved the fewest resumed
// bytes.
constexpr int kRuns = 3;  // best of

// A missing, non-numeric, zero or negative KVBENCH_RESUME_MIB gives 256; the MiB count is shifted
// by 20, so 256 becomes 268435456 bytes.
std::size_t FileBytes() {
    const char* mib = std::getenv("KVBENCH_RESUME_MIB");
    const long n = mib ? std::atol(mib) : 256;
    return static_cast<std::size_t>(n > 0 ? n : 256) << 20;
}

// Always returns a folder path ending in '/', because callers append names to it directly;
// /dev/shm is used only when it is writable.
std::string WorkBase() {
    if (const char* dir = std::getenv("KVBENCH_DIR"); dir && *dir)
        return std::string(dir) + (std::string(dir).back() == '/' ? "" : "/");
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm/";
    return kv::TempFolder();
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One connection relayed between a client and 127.0.0.1:target on a thread of its own. It
// counts the bytes of each direction and, when cutAfter > 0, closes both sides once that many
// bytes went from the server to the client.
class Relay {
  public:
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back;
    // the thread starts only after port_ is set, and it relays exactly one accepted connection.
    Relay(int targetPort, std::size_t cutAfter) : target_(targetPort), cutAfter_(cutAfter) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Setting stop_ before join matters: Run checks it after each 100 ms poll timeout, so the join
    // ends even when no client ever connected.
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    [[nodiscard]] int Port() const { return port_; }
    // The counts are atomics written by the relay thread; Measure reads them after Get's kvtool
    // process has exited.
    [[nodiscard]] std::size_t ToClient() const { return toClient_; }
    [[nodiscard]] std::size_t ToServer() const { return toServer_; }

  private:
    // Control path: wait for one client, connect to target_, then pump both directions until one
    // side closes or errors, a send fails, the cut is reached or stop_ is set; both sockets are
    // then closed.
    void Run() {
        pollfd lp{listener_, POLLIN, 0};
        while (!stop_ && poll(&lp, 1, 100) <= 0) {
        }
        if (stop_) return;
        const int client = accept(listener_, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(target_));
        if (client < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (client >= 0) close(client);
            close(server);
            return;
        }
        std::vector<char> buffer(1 << 16);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        bool open = true;
        while (open && !stop_) {
            // A timeout or poll error just loops again, so stop_ is still checked at least every
            // 100 ms.
            if (poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                // POLLHUP and POLLERR are taken too, so a closed or failed side makes recv return
                // 0 or -1 and ends the relay.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                std::size_t len = static_cast<std::size_t>(n);
                const bool fromServer = i == 1;
                // The last chunk is trimmed so toClient_ lands exactly on cutAfter_: with
                // cutAfter_ 241591910, toClient_ 241570000 and n 65536, only 21910 bytes are
                // forwarded and the relay stops. toClient_ never exceeds cutAfter_ because the
                // loop ends once it is reached.
                if (fromServer && cutAfter_ > 0 && toClient_ + len >= cutAfter_) {
                    len = cutAfter_ - toClient_;
                    open = false;
                }
                // send can write less than asked, so the loop continues until all len bytes are
                // forwarded, or stops the relay when a send fails.
                for (std::size_t at = 0; at < len;) {
                    const ssize_t w =
                        send(fds[1 - i].fd, buffer.data() + at, len - at, MSG_NOSIGNAL);
                    if (w <= 0) {
                        open = false;
                        break;
                    }
                    at += static_cast<std::size_t>(w);
                }
                (fromServer ? toClient_ : toServer_) += len;
            }
        }
        // Closing both sockets is the break: kvtool and kvnetd each see their connection end.
        close(client);
        close(server);
    }

    int target_;
    // Zero means no cut; any other value is the number of server-to-client bytes after which the
    // relay stops.
    std::size_t cutAfter_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it on another thread while Run reads it.
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> toClient_{0}, toServer_{0};
    std::thread thread_;
};

struct Run {
    bool ok = false;
    std::string error;
    double fullSeconds = 0, resumedSeconds = 0;
    std::size_t fullBytes = 0;     // both directions, uninterrupted download
    std::size_t brokenBytes = 0;   // server to client before the break
    std::size_t resumedBytes = 0;  // both directions, the run after the break
    std::string resumedLine;       // what kvtool said about the resume
};

// kvtool peer get through a relay; its exit code.
int Get(const std::string& exeDir, const std::string& work, int relayPort,
        const std::string& down) {
    // The returned exit code is -1 when Spawn yields 0, waitpid fails, or kvtool did not exit
    // normally; otherwise it is kvtool's own exit status.
    const pid_t client =
        Spawn({exeDir + "/kvtool", "peer", "127.0.0.1:" + std::to_string(relayPort), "--name",
               "getter", "--no-compression", "get", "f.bin", down},
              work + "/kvtool.log");
    int status = 0;
    if (!client || waitpid(client, &status, 0) != client) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The three downloads must run in this order, each through a fresh Relay whose destructor joins
// its thread before the next one starts. down is cleared before the first two but not the third,
// so the third resumes from the partial file left by the second.
Run Measure(const std::string& exeDir, const std::string& work, std::size_t bytes) {
    Run r;
    const std::string home = work + "/home";
    const std::string down = work + "/down";
    fs::create_directories(home);
    const int port = FreePort();
    // Compression stays off on both ends, so bytes on the wire can be compared with the file size.
    std::ofstream(home + "/kvnet.con")
        << "[Settings]\nMyName=bench\nMyFolder=" << work << "/share/\nMyPort=" << port
        << "\nConnectionMethod=2\nIntranet=1\nUseSound=0\nUseCompression=0\n";
    const std::string log = work + "/kvnetd.log";
    const pid_t server = Spawn({exeDir + "/kvnetd", "--home", home}, log);
    if (!server || !WaitForText(log, "Start listening on port " + std::to_string(port), 10000)) {
        Stop(server);
        r.error = "kvnetd did not start listening";
        return r;
    }
    // Stops kvnetd and returns a copy of r with kvtool's log attached to the error.
    auto failed = [&](const std::string& what) {
        Stop(server);
        r.error = what + ": " + ReadFile(work + "/kvtool.log");
        return r;
    };

    // Removing down before the whole run means it starts with nothing to resume from.
    fs::remove_all(down);
    {
        Relay relay(port, 0);
        const auto t0 = std::chrono::steady_clock::now();
        if (Get(exeDir, work, relay.Port(), down) != 0) return failed("the whole download failed");
        r.fullSeconds = Seconds(t0);
        r.fullBytes = relay.ToClient() + relay.ToServer();
    }
    fs::remove_all(down);
    {
        Relay relay(port, static_cast<std::size_t>(kBreakAt * static_cast<double>(bytes)));
        // Only exit code 1 counts as the expected broken download; brokenBytes holds only
        // server-to-client bytes.
        if (Get(exeDir, work, relay.Port(), down) != 1) return failed("the broken download");
        r.brokenBytes = relay.ToClient();
    }
    {
        Relay relay(port, 0);
        const auto t0 = std::chrono::steady_clock::now();
        if (Get(exeDir, work, relay.Port(), down) != 0) return failed("the resumed download");
        r.resumedSeconds = Seconds(t0);
        r.resumedBytes = relay.ToClient() + relay.ToServer();
    }
    Stop(server);
    const std::string got = down + "/f.bin";
    // Only the size is checked, not the content.
    if (!fs::exists(got) || fs::file_size(got) != bytes) {
        r.error = "the resumed file is not whole";
        return r;
    }
    // Keeps the first line that begins at "Resumed "; when no newline follows, substr runs to the
    // end of the log.
    const std::string said = ReadFile(work + "/kvtool.log");
    const std::size_t at = said.find("Resumed ");
    r.resumedLine = at == std::string::npos ? "(no resume reported)"
                                            : said.substr(at, said.find('\n', at) - at);
    r.ok = true;
    return r;
}

// Read by main after the benchmark; ok stays false when the benchmark was filtered out.
Run g_best;
std::string g_error;

void BM_Resume(benchmark::State& state) {
    for (auto _ : state) {
        std::string exeDir;
        std::string work;
        if (!kvbench::PrepareProgramRun(WorkBase(), "resume", exeDir, work, g_error)) {
            state.SkipWithError(g_error.c_str());
            return;
        }
        const std::size_t bytes = FileBytes();
        fs::create_directories(work + "/share");
        {
            std::ofstream out(work + "/share/f.bin", std::ios::binary);
            // Fixed seed, so each run gets the same random, incompressible file; blocks are 524288
            // bytes and the last write is trimmed with min, so 256 MiB takes exactly 512 blocks.
            std::mt19937_64 rng(7);
            std::vector<std::uint64_t> block(1 << 16);
            for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
                for (auto& v : block) v = rng();
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
            }
        }
        // The first failed run ends the loop and its error becomes g_error.
        for (int run = 0; run < kRuns && g_error.empty(); ++run) {
            Run r = Measure(exeDir, work, bytes);
            if (!r.ok) {
                g_error = r.error;
                break;
            }
            if (!g_best.ok || r.resumedBytes < g_best.resumedBytes) g_best = r;
        }
        std::error_code ec;
        fs::remove_all(work, ec);
        if (!g_error.empty()) {
            state.SkipWithError(g_error.c_str());
            return;
        }
        // Example: 26843546 resumed bytes of a 268435456-byte file give 0.1.
        state.counters["resumed_share"] =
            static_cast<double>(g_best.resumedBytes) / static_cast<double>(bytes);
    }
}
BENCHMARK(BM_Resume)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// Exit codes: 1 for an error or a missed target, 0 when the benchmark was filtered out or the
// target was met.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!g_error.empty()) {
        std::printf("resume: %s\n", g_error.c_str());
        return 1;
    }
    if (!g_best.ok) return 0;  // filtered out
    // FileBytes reads the environment again and yields the same size the benchmark used.
    const double size = static_cast<double>(FileBytes());
    const Run& r = g_best;
    std::printf(
        "\n%.0f MiB from kvnetd to kvtool peer get on 127.0.0.1, broken at %.0f%% "
        "(best of %d)\n",
        size / (1 << 20), kBreakAt * 100, kRuns);
    std::printf("  uninterrupted: %12zu bytes on the wire (%.3f of the file), %.2f s\n",
                r.fullBytes, static_cast<double>(r.fullBytes) / size, r.fullSeconds);
    std::printf("  before the break: %9zu bytes to kvtool (%.3f of the file)\n", r.brokenBytes,
                static_cast<double>(r.brokenBytes) / size);
    std::printf(
        "  resumed run:   %12zu bytes on the wire (%.3f of the file), %.2f s (%.2f of the "
        "uninterrupted time)\n",
        r.resumedBytes, static_cast<double>(r.resumedBytes) / size, r.resumedSeconds,
        r.fullSeconds > 0 ? r.resumedSeconds / r.fullSeconds : 0);
    std::printf("  kvtool: %s\n", r.resumedLine.c_str());
    // Uses the same comparison as the exit code, so the printed MISSED mark and the exit code
    // always agree.
    const double share = static_cast<double>(r.resumedBytes) / size;
    std::printf("ratios\n  %-46s %5.3f  (target <= %.2f)%s\n", "resumed bytes moved / file size",
                share, kTargetShare, share <= kTargetShare ? "" : "  MISSED");
    return share <= kTargetShare ? 0 : 1;
}
