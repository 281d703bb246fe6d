// The packet envelope on 4096-byte pieces with compression and a key, beside the cost of its
// parts alone, measured in the same run:
//   Pack    vs  MemCmpr::Compress of the piece + Blowfish encryption of the payload
//   Unpack  vs  Blowfish decryption of the payload + MemCmpr::Expand
// on text-like pieces (compressed) and random pieces (compression tried, not kept). Ours and
// the parts are timed alternately inside each iteration; the counters give MB/s of both and
// the envelope's own overhead in percent. A summary prints the overheads against the target
// (under 10% on top of the parts) and the MB/s of the compressor, Blowfish and CRC-32 alone;
// the exit code is 1 when a target is missed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>

#include "protocol/ForAllCrc.h"
#include "protocol/KVBlowfish.h"
#include "protocol/MemCmpr.h"
#include "protocol/PeersEnvelope.h"

namespace {

constexpr std::size_t kPiece = 4096;
constexpr int kReps = 32;  // pieces per side per iteration

std::string RandomPiece(unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(kPiece, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// Text-like data: words from a small vocabulary in random order.
std::string TextPiece(unsigned seed) {
    static const char* words[] = {"peer ",    "folder ", "shared ", "download ", "the ",
                                  "file ",    "list ",   "of ",     "Korvanta ", "upload ",
                                  "access\n", "rights ", "chat ",   "a ",        "net "};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < kPiece) s += words[gen() % std::size(words)];
    s.resize(kPiece);
    return s;
}

std::string Piece(int kind) {
    return kind == 0 ? TextPiece(11) : RandomPiece(12);
}

// CPU time of this thread: the machine is shared, and wall time would count other processes.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

template <class F>
double Time(int reps, F&& f) {
    const double t0 = Clock::now();
    for (int i = 0; i < reps; ++i) f();
    return Clock::now() - t0;
}

std::map<std::string, double> g_overheads;  // summary: benchmark name -> overhead in percent
std::map<std::string, double> g_speeds;     // summary: part name -> MB/s

struct Fixture {
    kv::MemCmpr cmpr;
    kv::blowfish::Key key{std::string_view("benchmark circle key")};
    kv::EnvelopeContext ctx;
    Fixture() {
        ctx.useCompression = true;
        ctx.keySet = true;
        ctx.cipher = key.get();
        ctx.compressor = &cmpr;
    }
};

void Report(benchmark::State& st, const std::string& name, double envSec, double partsSec) {
    const double bytes = static_cast<double>(st.iterations()) * kReps * kPiece;
    st.counters["envelope_MBps"] = bytes / envSec / 1e6;
    st.counters["parts_MBps"] = bytes / partsSec / 1e6;
    const double overhead = (envSec / partsSec - 1.0) * 100.0;
    st.counters["overhead_pct"] = overhead;
    g_overheads[name] = overhead;
}

void BM_Pack_vs_Parts(benchmark::State& st) {
    Fixture f;
    const std::string data = Piece(static_cast<int>(st.range(0)));
    // What the parts produce for this piece, to size the encryption baseline exactly.
    const std::size_t payload = kv::Pack(data, 418, f.ctx).packet.size() - kv::kHeaderSize;
    std::string compressed, cipherBuf(payload, 'p');
    double tEnv = 0, tParts = 0;
    for (auto _ : st) {
        tEnv += Time(kReps, [&] {
            auto r = kv::Pack(data, 418, f.ctx);
            benchmark::DoNotOptimize(r.packet.data());
        });
        tParts += Time(kReps, [&] {
            bool ok = f.cmpr.Compress(data, compressed, 1);
            benchmark::DoNotOptimize(ok);
            f.key.EncryptInPlace(cipherBuf);
            benchmark::DoNotOptimize(cipherBuf.data());
        });
    }
    Report(st, std::string("Pack/") + (st.range(0) == 0 ? "text" : "random"), tEnv, tParts);
}
BENCHMARK(BM_Pack_vs_Parts)->Arg(0)->Arg(1)->MinTime(1.0);

void BM_Unpack_vs_Parts(benchmark::State& st) {
    Fixture f;
    const std::string data = Piece(static_cast<int>(st.range(0)));
    const std::string packet = kv::Pack(data, 418, f.ctx).packet;
    // The parts of unwrapping: decrypt the payload and, when it was compressed, expand it.
    std::string plainPayload = packet.substr(kv::kHeaderSize);
    f.key.DecryptInPlace(plainPayload);
    const bool compressed = (static_cast<unsigned char>(packet[12]) & kv::kFlagCompressed) != 0;
    const std::size_t n = static_cast<unsigned char>(plainPayload[0]) |
                          (static_cast<unsigned char>(plainPayload[1]) << 8);
    const std::string container = compressed ? plainPayload.substr(2, n) : std::string();
    std::string work(packet.size() - kv::kHeaderSize, 'c'), expanded;
    double tEnv = 0, tParts = 0;
    for (auto _ : st) {
        tEnv += Time(kReps, [&] {
            auto r = kv::Unpack(packet, f.ctx);
            benchmark::DoNotOptimize(r.data.data());
        });
        tParts += Time(kReps, [&] {
            f.key.DecryptInPlace(work);
            benchmark::DoNotOptimize(work.data());
            if (compressed) {
                bool ok = f.cmpr.Expand(container, expanded);
                benchmark::DoNotOptimize(ok);
            }
        });
    }
    Report(st, std::string("Unpack/") + (st.range(0) == 0 ? "text" : "random"), tEnv, tParts);
}
BENCHMARK(BM_Unpack_vs_Parts)->Arg(0)->Arg(1)->MinTime(1.0);

// ---- the parts alone, for the summary ----

// Records the MB/s of a part timed from t0 over the benchmark's iterations.
void Alone(benchmark::State& st, const char* name, Clock::time_point t0) {
    const double sec = Clock::now() - t0;
    const double bytes = static_cast<double>(st.iterations()) * kPiece;
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    g_speeds[name] = bytes / sec / 1e6;
}

void BM_Part_Compress_Text(benchmark::State& st) {
    Fixture f;
    const std::string data = TextPiece(11);
    std::string out;
    const auto t0 = Clock::now();
    for (auto _ : st) {
        bool ok = f.cmpr.Compress(data, out, 1);
        benchmark::DoNotOptimize(ok);
    }
    Alone(st, "MemCmpr compress (text)", t0);
}
BENCHMARK(BM_Part_Compress_Text);

void BM_Part_Expand_Text(benchmark::State& st) {
    Fixture f;
    std::string container, out;
    (void)f.cmpr.Compress(TextPiece(11), container, 1);
    const auto t0 = Clock::now();
    for (auto _ : st) {
        bool ok = f.cmpr.Expand(container, out);
        benchmark::DoNotOptimize(ok);
    }
    Alone(st, "MemCmpr expand (text)", t0);
}
BENCHMARK(BM_Part_Expand_Text);

void BM_Part_Blowfish(benchmark::State& st) {
    Fixture f;
    std::string buf = RandomPiece(13);
    const auto t0 = Clock::now();
    for (auto _ : st) {
        f.key.EncryptInPlace(buf);
        benchmark::DoNotOptimize(buf.data());
    }
    Alone(st, "Blowfish encrypt", t0);
}
BENCHMARK(BM_Part_Blowfish);

void BM_Part_Crc32(benchmark::State& st) {
    const std::string buf = RandomPiece(14);
    std::uint32_t v = kv::kCrc32Start;
    const auto t0 = Clock::now();
    for (auto _ : st) {
        v = kv::Crc32Update(v, buf.data(), buf.size());
        benchmark::DoNotOptimize(v);
    }
    Alone(st, "CRC-32", t0);
}
BENCHMARK(BM_Part_Crc32);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    constexpr double kTargetPct = 10.0;
    bool missed = false;
    std::printf("\nSummary (4096-byte pieces, compression on, key set, same run):\n");
    for (const auto& [name, pct] : g_overheads) {
        const bool ok = pct < kTargetPct;
        missed |= !ok;
        std::printf(
            "  %-14s envelope overhead on top of its parts %6.1f%%  (target < %.0f%%: %s)\n",
            name.c_str(), pct, kTargetPct, ok ? "met" : "MISSED");
    }
    for (const auto& [name, mbps] : g_speeds)
        std::printf("  %-26s alone %8.1f MB/s\n", name.c_str(), mbps);
    return missed ? 1 : 0;
}
