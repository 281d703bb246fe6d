// Transfer of a 1 GiB file from a kvnetd to `kvtool peer get`, two processes on 127.0.0.1, four
// ways: compression off and no key (random data); compression on with text-like data and with
// random data; a key with compression off (random data). Each way runs twice: with the
// extensions of our own peers agreed (the wide window), and with `kvtool peer --plain`, which
// keeps the session to the common protocol (16384-byte window), as towards any other peer. Beside
// them, measured in the same run: a plain socket copy on loopback (file to socket to file), scp to
// 127.0.0.1 (an sshd of this benchmark on a free loopback port; skipped when openssh-server is not
// installed), the block compressor's own speed on the same text and Blowfish's own speed (ours, and
// OpenSSL's BF_cbc_encrypt for comparison). The compressor and Blowfish are measured right before
// and right after each run of the way they are compared with, and the faster of the two counts,
// so that a shared machine's changing speed affects both sides of a ratio alike and a slow moment
// of the reference cannot flatter the ratio; the best ratio of the runs counts, and the range of
// all runs is shown beside it. For every run the benchmark also notes how much CPU other
// programs took meanwhile (in cores, from /proc/stat): a figure taken while others ran is a
// figure of a smaller machine.
//
// Targets, with the extensions agreed: off/no key >= 1.0 of scp and >= 0.8 of the plain socket
// copy; random with compression >= 0.6 of off; text with compression >= 0.9 of the compressor;
// with a key >= 0.6 of Blowfish. The --plain ways are shown beside them with the ratio of each
// agreed way to its plain one, and the CPU seconds per GiB of each side. Resident memory of
// either process grows by at most kRssGrowthLimitMiB during a transfer. Exit code 1 when one
// is missed.
//
// KVBENCH_TRANSFER_MIB changes the file size (default 1024), KVBENCH_RUNS the number of runs of
// each way (default 3). The files live in memory
// (/dev/shm) unless KVBENCH_DIR names another folder: on a disk the write-back of gigabytes
// written in a row makes every figure, the baselines included, a measure of the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define OPENSSL_SUPPRESS_DEPRECATED  // BF_* is deprecated in OpenSSL 3 but is the reference
#include <openssl/blowfish.h>

#include "BenchProcess.h"
#include "protocol/ForAll.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"

namespace fs = std::filesystem;
using kvbench::CpuSeconds;
using kvbench::FreePort;
using kvbench::ReadFile;
using kvbench::RssMiB;
using kvbench::Spawn;
using kvbench::Stop;
using kvbench::WaitForText;

namespace {

constexpr double kRssGrowthLimitMiB = 8.0;

// How often each transfer is measured; the best run counts.
int Runs() {
    const char* runs = std::getenv("KVBENCH_RUNS");
    const int n = runs ? std::atoi(runs) : 3;
    return n > 0 ? std::min(n, 50) : 3;
}

std::size_t FileBytes() {
    const char* mib = std::getenv("KVBENCH_TRANSFER_MIB");
    const long n = mib ? std::atol(mib) : 1024;
    return static_cast<std::size_t>(n > 0 ? n : 1024) << 20;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double MBps(std::size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

// CPU seconds all processors spent busy so far (/proc/stat), for the load of other programs.
double BusySeconds() {
    std::istringstream in(ReadFile("/proc/stat"));
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The folder the benchmark's files go in (with a trailing separator).
std::string WorkBase() {
    if (const char* dir = std::getenv("KVBENCH_DIR"); dir && *dir)
        return std::string(dir) + (std::string(dir).back() == '/' ? "" : "/");
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm/";
    return kv::TempFolder();
}

// ---- Test data ----

void WriteRandomFile(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(20240601);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& v : block) v = rng();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(bytes - done, block.size() * 8)));
    }
}

// Text-like data: lines of words drawn from a small vocabulary, numbers and punctuation.
void WriteTextFile(const std::string& path, std::size_t bytes) {
    static const char* const kWords[] = {
        "the",     "file",   "peer",     "transfer", "folder", "shared", "network", "packet",
        "session", "window", "download", "upload",   "list",   "name",   "size",    "time",
        "and",     "of",     "to",       "in",       "is",     "with",   "for",     "on",
        "a",       "data",   "compress", "block",    "key",    "right",  "browse",  "task"};
    std::ofstream out(path, std::ios::binary);
    std::mt19937 rng(4711);
    std::string chunk;
    std::size_t done = 0;
    while (done < bytes) {
        chunk.clear();
        while (chunk.size() < (1 << 20)) {
            const int words = 6 + static_cast<int>(rng() % 10);
            for (int w = 0; w < words; ++w) {
                chunk += kWords[rng() % 32];
                chunk += (rng() % 9 == 0) ? ", " : " ";
                if (rng() % 13 == 0) chunk += std::to_string(rng() % 100000) + " ";
            }
            chunk += ".\n";
        }
        const std::size_t n = std::min(bytes - done, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// ---- Reference speeds ----

double CompressorMBps(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data(64 << 20, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    kv::MemCmpr compressor;
    std::string out;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + 4096 <= data.size(); at += 4096)
        if (!compressor.Compress(std::string_view(data).substr(at, 4096), out, 1)) return 0;
    return MBps(data.size(), Seconds(t0));
}

double BlowfishMBps() {
    kv::BlowfishKey key(std::string_view("benchmark key"));
    std::string data(64 << 20, 'b');
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data.size(); at += 4096)
        key.EncryptInPlace(data.data() + at, 4096);
    return MBps(data.size(), Seconds(t0));
}

// OpenSSL's own bulk Blowfish (CBC over 4096-byte buffers, its fastest plain path).
double OpenSslBlowfishMBps() {
    BF_KEY key;
    BF_set_key(&key, 13, reinterpret_cast<const unsigned char*>("benchmark key"));
    std::string data(64 << 20, 'b');
    std::string out(4096, '\0');
    unsigned char iv[8] = {};
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data.size(); at += 4096)
        BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(data.data() + at),
                       reinterpret_cast<unsigned char*>(out.data()), 4096, &key, iv, BF_ENCRYPT);
    return MBps(data.size(), Seconds(t0));
}

// File to socket to file on loopback, one thread on each side.
double SocketCopyMBps(const std::string& source, const std::string& target) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0)
        return 0;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread sender([&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const int file = open(source.c_str(), O_RDONLY);
        std::vector<char> buf(1 << 16);
        ssize_t n;
        while ((n = read(file, buf.data(), buf.size())) > 0)
            for (ssize_t off = 0; off < n;) {
                const ssize_t w = send(fd, buf.data() + off, static_cast<std::size_t>(n - off), 0);
                if (w <= 0) break;
                off += w;
            }
        close(file);
        close(fd);
    });
    const int conn = accept(listener, nullptr, nullptr);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(1 << 16);
    std::size_t total = 0;
    ssize_t n;
    while ((n = recv(conn, buf.data(), buf.size(), 0)) > 0) {
        if (write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
        total += static_cast<std::size_t>(n);
    }
    close(out);
    const double seconds = Seconds(t0);
    sender.join();
    close(conn);
    close(listener);
    fs::remove(target);
    return MBps(total, seconds);
}

// scp of the file to 127.0.0.1 through an sshd of its own; nothing when sshd is missing or
// does not come up.
std::optional<double> ScpMBps(const std::string& work, const std::string& source,
                              const std::string& target, std::string& note) {
    const std::string sshd = "/usr/sbin/sshd";
    if (!fs::exists(sshd) || !fs::exists("/usr/bin/scp")) {
        note = "scp skipped: openssh-server is not installed (apt-get install openssh-server)";
        return std::nullopt;
    }
    const std::string dir = work + "/ssh";
    fs::create_directories(dir);
    fs::create_directories("/run/sshd");  // sshd's privilege separation folder
    auto run = [&](const std::string& cmd) { return std::system(cmd.c_str()) == 0; };
    if (!run("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host >/dev/null 2>&1") ||
        !run("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/user >/dev/null 2>&1")) {
        note = "scp skipped: ssh-keygen failed";
        return std::nullopt;
    }
    fs::copy_file(dir + "/user.pub", dir + "/authorized_keys");
    const int port = FreePort();
    std::ofstream(dir + "/sshd_config")
        << "ListenAddress 127.0.0.1\nPort " << port << "\nHostKey " << dir << "/host\n"
        << "AuthorizedKeysFile " << dir << "/authorized_keys\nPidFile " << dir << "/sshd.pid\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
        << "StrictModes no\nPermitRootLogin yes\n"
        << "Subsystem sftp /usr/lib/openssh/sftp-server\n";
    const pid_t pid = Spawn({sshd, "-D", "-e", "-f", dir + "/sshd_config"}, dir + "/sshd.log");
    if (!pid || !WaitForText(dir + "/sshd.log", "Server listening", 5000)) {
        Stop(pid);
        note = "scp skipped: sshd did not start";
        return std::nullopt;
    }
    const std::string user = kv::LogonUserName();
    const std::string cmd = "scp -q -P " + std::to_string(port) + " -i " + dir +
                            "/user -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                            "-o BatchMode=yes '" +
                            source + "' " + user + "@127.0.0.1:'" + target + "' 2>" + dir +
                            "/scp.err";
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = run(cmd);
    const double seconds = Seconds(t0);
    Stop(pid);
    const auto size = fs::exists(target) ? fs::file_size(target) : 0;
    fs::remove(target);
    if (!ok || size != fs::file_size(source)) {
        note = "scp skipped: the copy failed (" + ReadFile(dir + "/scp.err") + ")";
        return std::nullopt;
    }
    return MBps(size, seconds);
}

// ---- kvnetd to kvtool peer get ----

struct Way {
    const char* name;
    bool compression;
    bool key;
    bool text;
    bool plain;  // kvtool peer --plain: no extensions
};

struct Result {
    double mbps = 0;
    double reference = 0;  // the compared speed around the run (text and key ways)
    double ratio = 0;      // mbps / reference
    double serverGrowthMiB = 0;
    double clientGrowthMiB = 0;
    double serverCpu = 0;   // CPU seconds kvnetd used during the transfer
    double clientCpu = 0;   // CPU seconds of the whole kvtool run (its start is a few ms)
    double otherCores = 0;  // CPU other programs took meanwhile, in cores
    bool ok = false;
    std::string error;
};

// The runs of one way: the best (by ratio where there is a reference, else by speed) and the
// range of every figure over all runs.
struct WayRuns {
    Result best;
    double minMBps = 0, maxMBps = 0, minRatio = 0, maxRatio = 0;
    double minServerCpu = 0, maxServerCpu = 0, minClientCpu = 0, maxClientCpu = 0;
    double maxOtherCores = 0;
    int count = 0;

    void Add(const Result& r) {
        const bool first = count++ == 0;
        auto low = [&](double& v, double x) { v = first ? x : std::min(v, x); };
        auto high = [&](double& v, double x) { v = first ? x : std::max(v, x); };
        low(minMBps, r.mbps);
        high(maxMBps, r.mbps);
        low(minRatio, r.ratio);
        high(maxRatio, r.ratio);
        low(minServerCpu, r.serverCpu);
        high(maxServerCpu, r.serverCpu);
        low(minClientCpu, r.clientCpu);
        high(maxClientCpu, r.clientCpu);
        high(maxOtherCores, r.otherCores);
        const double serverGrowth = std::max(best.serverGrowthMiB, r.serverGrowthMiB);
        const double clientGrowth = std::max(best.clientGrowthMiB, r.clientGrowthMiB);
        if (first || (r.reference > 0 ? r.ratio > best.ratio : r.mbps > best.mbps)) best = r;
        best.serverGrowthMiB = serverGrowth;
        best.clientGrowthMiB = clientGrowth;
    }
};

Result Transfer(const std::string& work, const std::string& exeDir, const Way& way,
                const std::string& sourceName, std::size_t bytes) {
    Result r;
    const std::string home = work + "/home";
    const std::string share = work + "/share";
    const std::string down = work + "/down";
    fs::create_directories(home);
    fs::create_directories(down);
    const int port = FreePort();
    const std::string key = "a transfer benchmark key";
    std::ofstream(home + "/kvnet.con")
        << "[Settings]\nMyName=bench\nMyFolder=" << share << "/\nMyPort=" << port
        << "\nConnectionMethod=2\nIntranet=1\nUseSound=0\nUseCompression="
        << (way.compression ? 1 : 0) << "\nMyKey=" << (way.key ? kv::EncodePswd(key) : "") << "\n";
    const std::string log = work + "/kvnetd.log";
    const pid_t server = Spawn({exeDir + "/kvnetd", "--home", home}, log);
    if (!server || !WaitForText(log, "Start listening on port " + std::to_string(port), 10000)) {
        Stop(server);
        r.error = "kvnetd did not start listening";
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double serverRss0 = RssMiB(server);
    const double serverCpu0 = CpuSeconds(server);

    std::vector<std::string> args = {exeDir + "/kvtool", "peer",
                                     "127.0.0.1:" + std::to_string(port), "--name", "getter"};
    if (!way.compression) args.push_back("--no-compression");
    if (way.plain) args.push_back("--plain");
    if (way.key) {
        args.push_back("--key");
        args.push_back(key);
    }
    for (const char* a : {"get", sourceName.c_str(), down.c_str()}) args.emplace_back(a);
    const double busy0 = BusySeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t client = Spawn(args, work + "/kvtool.log");
    double clientRss0 = 0, clientMax = 0, serverMax = serverRss0;
    int status = 0;
    rusage clientUsage{};
    while (client && wait4(client, &status, WNOHANG, &clientUsage) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double c = RssMiB(client), s = RssMiB(server);
        // The client's own start (libraries, buffers) is over once data flows.
        if (clientRss0 == 0 && Seconds(t0) > 0.5) clientRss0 = c;
        clientMax = std::max(clientMax, c);
        serverMax = std::max(serverMax, s);
    }
    const double seconds = Seconds(t0);
    const double busy = BusySeconds() - busy0;
    r.serverCpu = CpuSeconds(server) - serverCpu0;
    r.clientCpu =
        static_cast<double>(clientUsage.ru_utime.tv_sec + clientUsage.ru_stime.tv_sec) +
        1e-6 * static_cast<double>(clientUsage.ru_utime.tv_usec + clientUsage.ru_stime.tv_usec);
    // This benchmark itself only waits meanwhile (it samples twenty times a second).
    r.otherCores = seconds > 0 ? std::max(0.0, busy - r.serverCpu - r.clientCpu) / seconds : 0;
    Stop(server);
    const std::string got = down + "/" + sourceName;
    const bool intact = client && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        fs::exists(got) && fs::file_size(got) == bytes;
    fs::remove(got);
    if (!intact) {
        r.error = "the transfer failed: " + ReadFile(work + "/kvtool.log");
        return r;
    }
    r.mbps = MBps(bytes, seconds);
    r.serverGrowthMiB = serverMax - serverRss0;
    r.clientGrowthMiB = clientRss0 > 0 ? clientMax - clientRss0 : 0;
    r.ok = true;
    return r;
}

constexpr int kWayCount = 8;
const Way kWays[kWayCount] = {
    {"compression off, no key", false, false, false, false},
    {"compression on, text", true, false, true, false},
    {"compression on, random", true, false, false, false},
    {"key, compression off", false, true, false, false},
    {"--plain off, no key", false, false, false, true},
    {"--plain on, text", true, false, true, true},
    {"--plain on, random", true, false, false, true},
    {"--plain key, off", false, true, false, true},
};

struct Figures {
    double socketCopy = 0, openSslBlowfish = 0;
    std::optional<double> scp;
    std::string scpNote;
    WayRuns ways[kWayCount];
    bool done = false;
};
Figures g;
std::string g_error;

void BM_Transfer(benchmark::State& state) {
    for (auto _ : state) {
        std::string exeDir;
        std::string work;
        if (!kvbench::PrepareProgramRun(WorkBase(), "transfer", exeDir, work, g_error)) {
            state.SkipWithError(g_error.c_str());
            return;
        }

        const std::size_t bytes = FileBytes();
        const std::string share = work + "/share";
        fs::create_directories(share);
        WriteRandomFile(share + "/random.bin", bytes);
        WriteTextFile(share + "/text.txt", bytes);

        g.openSslBlowfish = OpenSslBlowfishMBps();
        g.socketCopy = SocketCopyMBps(share + "/random.bin", work + "/socket.copy");
        g.scp = ScpMBps(work, share + "/random.bin", work + "/scp.copy", g.scpNote);
        for (std::size_t i = 0; i < kWayCount && g_error.empty(); ++i) {
            for (int run = 0; run < Runs(); ++run) {
                auto reference = [&] {
                    return kWays[i].text  ? CompressorMBps(share + "/text.txt")
                           : kWays[i].key ? BlowfishMBps()
                                          : 0;
                };
                const double before = reference();
                Result r = Transfer(work, exeDir, kWays[i],
                                    kWays[i].text ? "text.txt" : "random.bin", bytes);
                if (!r.ok) {
                    g_error = std::string(kWays[i].name) + ": " + r.error;
                    break;
                }
                r.reference = std::max(before, reference());
                r.ratio = r.reference > 0 ? r.mbps / r.reference : 0;
                g.ways[i].Add(r);
            }
        }
        std::error_code ec;
        fs::remove_all(work, ec);
        if (!g_error.empty()) {
            state.SkipWithError(g_error.c_str());
            return;
        }
        g.done = true;
        state.counters["off_MBps"] = g.ways[0].best.mbps;
        state.counters["text_MBps"] = g.ways[1].best.mbps;
        state.counters["random_MBps"] = g.ways[2].best.mbps;
        state.counters["key_MBps"] = g.ways[3].best.mbps;
    }
}
BENCHMARK(BM_Transfer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!g_error.empty()) {
        std::printf("transfer: %s\n", g_error.c_str());
        return 1;
    }
    if (!g.done) return 0;  // filtered out
    const double mib = static_cast<double>(FileBytes() >> 20);
    const double gib = mib / 1024.0;
    std::printf(
        "\n%.0f MiB from kvnetd to kvtool peer get on 127.0.0.1 (best of %d, range of all)\n", mib,
        Runs());
    std::printf("  plain socket copy        %8.1f MB/s\n", g.socketCopy);
    if (g.scp)
        std::printf("  scp to 127.0.0.1         %8.1f MB/s\n", *g.scp);
    else
        std::printf("  %s\n", g.scpNote.c_str());
    std::printf("  compressor alone (text)  %8.1f MB/s   (around the counted text run)\n",
                g.ways[1].best.reference);
    std::printf("  Blowfish alone           %8.1f MB/s   (around the counted key run)\n",
                g.ways[3].best.reference);
    std::printf("  OpenSSL Blowfish (CBC)   %8.1f MB/s\n", g.openSslBlowfish);
    for (int i = 0; i < kWayCount; ++i) {
        const WayRuns& w = g.ways[i];
        std::printf(
            "  %-24s %8.1f MB/s (%.1f-%.1f)   CPU per GiB: kvnetd %.2f s (%.2f-%.2f), kvtool "
            "%.2f s (%.2f-%.2f);  others took up to %.2f cores;  RSS growth: kvnetd %.1f MiB, "
            "kvtool %.1f MiB\n",
            kWays[i].name, w.best.mbps, w.minMBps, w.maxMBps, w.best.serverCpu / gib,
            w.minServerCpu / gib, w.maxServerCpu / gib, w.best.clientCpu / gib,
            w.minClientCpu / gib, w.maxClientCpu / gib, w.maxOtherCores, w.best.serverGrowthMiB,
            w.best.clientGrowthMiB);
    }

    bool missed = false;
    auto ratio = [&](const char* what, double value, double base, double target,
                     const char* range = "") {
        const double q = base > 0 ? value / base : 0;
        std::printf("  %-46s %5.2f%s  (target >= %.1f)%s\n", what, q, range, target,
                    q >= target ? "" : "  MISSED");
        if (q < target) missed = true;
    };
    auto range = [](const WayRuns& w) {
        static char text[64];
        std::snprintf(text, sizeof text, " (runs %.2f-%.2f)", w.minRatio, w.maxRatio);
        return text;
    };
    const WayRuns* ways = g.ways;
    std::printf("ratios\n");
    if (g.scp) ratio("off, no key / scp", ways[0].best.mbps, *g.scp, 1.0);
    ratio("off, no key / plain socket copy", ways[0].best.mbps, g.socketCopy, 0.8);
    ratio("compression on, random / off", ways[2].best.mbps, ways[0].best.mbps, 0.6);
    ratio("compression on, text / compressor alone", ways[1].best.mbps, ways[1].best.reference, 0.9,
          range(ways[1]));
    ratio("key / Blowfish alone", ways[3].best.mbps, ways[3].best.reference, 0.6, range(ways[3]));
    ratio("key / OpenSSL Blowfish", ways[3].best.mbps, g.openSslBlowfish, 0.0);
    std::printf("the same with --plain (common protocol), no targets\n");
    if (g.scp) ratio("--plain off, no key / scp", ways[4].best.mbps, *g.scp, 0.0);
    ratio("--plain off, no key / plain socket copy", ways[4].best.mbps, g.socketCopy, 0.0);
    ratio("--plain text / compressor alone", ways[5].best.mbps, ways[5].best.reference, 0.0,
          range(ways[5]));
    ratio("--plain key / Blowfish alone", ways[7].best.mbps, ways[7].best.reference, 0.0,
          range(ways[7]));
    std::printf("agreed / --plain, same way\n");
    for (int i = 0; i < 4; ++i) ratio(kWays[i].name, ways[i].best.mbps, ways[i + 4].best.mbps, 0.0);
    // Both ends share one machine: each side encrypts or decrypts every byte besides its
    // socket and file work, so the CPU time the two used bounds the key figure whatever the
    // protocol does: neither side can be faster than its own CPU time, nor both together
    // faster than the cores allow.
    if (const Result& k = ways[3].best; k.serverCpu > 0 && k.clientCpu > 0) {
        const double cores = std::max(1u, std::thread::hardware_concurrency());
        const double busiest =
            std::max({k.serverCpu, k.clientCpu, (k.serverCpu + k.clientCpu) / cores});
        const double ceiling = MBps(FileBytes(), busiest);
        std::printf(
            "  key: CPU time of both sides allows at most %.1f MB/s on %.0f cores"
            " (%.2f of Blowfish alone)\n",
            ceiling, cores, k.reference > 0 ? ceiling / k.reference : 0);
        // Per GiB, what each side spent besides the cipher's own work at its speed alone.
        if (k.reference > 0) {
            const double cipher = (1 << 30) / (k.reference * 1e6);
            std::printf(
                "  key: CPU per GiB beside the cipher (%.2f s alone): kvnetd %.2f s, kvtool "
                "%.2f s\n",
                cipher, k.serverCpu / gib - cipher, k.clientCpu / gib - cipher);
        }
    }
    for (int i = 0; i < kWayCount; ++i) {
        const double growth =
            std::max(g.ways[i].best.serverGrowthMiB, g.ways[i].best.clientGrowthMiB);
        if (growth > kRssGrowthLimitMiB) {
            std::printf("  MISSED: %s: resident memory grew by %.1f MiB (limit %.0f)\n",
                        kWays[i].name, growth, kRssGrowthLimitMiB);
            missed = true;
        }
    }
    return missed ? 1 : 0;
}
