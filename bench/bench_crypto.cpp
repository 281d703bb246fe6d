// Blowfish (KVBlowfish) and CRC-32 (ForAllCrc) on 4096-byte buffers, each beside a baseline
// measured in the same run:
//   Blowfish ECB encrypt/decrypt  vs OpenSSL BF_ecb_encrypt (one call per 8-byte block, the
//                                   halves byte-swapped into OpenSSL's big-endian convention)
//   Crc32Update                   vs zlib crc32 and vs the byte-at-a-time table rule
// The *_vs_* benchmarks time ours and the baseline alternately inside each iteration and report
// MB/s of both and the ratio as counters (ratio_vs_openssl, ratio_vs_zlib, ratio_vs_bytewise).
// After the run a summary prints the ratios and the targets (Blowfish >= 0.8 of OpenSSL,
// CRC-32 >= 0.8 of zlib); the exit code is 1 when a measured target is missed.
#define OPENSSL_SUPPRESS_DEPRECATED  // BF_* is deprecated in OpenSSL 3 but is the baseline
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "protocol/ForAllCrc.h"
#include "protocol/KVBlowfish.h"

namespace {

constexpr std::size_t kBuf = 4096;

std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

const char kKey[] = "benchmark key of some length";

// OpenSSL over one buffer in this unit's byte mapping: swap each half in, BF_ecb_encrypt per
// block, swap back (the work a caller needs to interoperate through OpenSSL).
void OpenSslBuffer(const BF_KEY& key, unsigned char* buf, std::size_t n, int enc) {
    for (std::size_t i = 0; i < n; i += 8) {
        unsigned char b[8] = {buf[i + 3], buf[i + 2], buf[i + 1], buf[i],
                              buf[i + 7], buf[i + 6], buf[i + 5], buf[i + 4]};
        unsigned char o[8];
        BF_ecb_encrypt(b, o, &key, enc);
        buf[i] = o[3], buf[i + 1] = o[2], buf[i + 2] = o[1], buf[i + 3] = o[0];
        buf[i + 4] = o[7], buf[i + 5] = o[6], buf[i + 6] = o[5], buf[i + 7] = o[4];
    }
}

// OpenSSL over one buffer as plain BF_ecb_encrypt calls, no byte swapping (its native speed).
void OpenSslNative(const BF_KEY& key, unsigned char* buf, std::size_t n, int enc) {
    for (std::size_t i = 0; i < n; i += 8) BF_ecb_encrypt(buf + i, buf + i, &key, enc);
}

// ---- separate benchmarks (bytes_per_second of each) ----

void BM_Blowfish_Encrypt(benchmark::State& st) {
    kv::BlowfishKey key(kKey, sizeof kKey - 1);
    auto buf = RandomBytes(kBuf, 1);
    for (auto _ : st) {
        key.EncryptInPlace(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_Blowfish_Encrypt);

void BM_Blowfish_Decrypt(benchmark::State& st) {
    kv::BlowfishKey key(kKey, sizeof kKey - 1);
    auto buf = RandomBytes(kBuf, 2);
    for (auto _ : st) {
        key.DecryptInPlace(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_Blowfish_Decrypt);

void BM_OpenSSL_BF_ecb_Encrypt(benchmark::State& st) {
    BF_KEY key;
    BF_set_key(&key, sizeof kKey - 1, reinterpret_cast<const unsigned char*>(kKey));
    auto buf = RandomBytes(kBuf, 1);
    for (auto _ : st) {
        OpenSslNative(key, buf.data(), buf.size(), BF_ENCRYPT);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_OpenSSL_BF_ecb_Encrypt);

void BM_OpenSSL_BF_ecb_Encrypt_Swapped(benchmark::State& st) {
    BF_KEY key;
    BF_set_key(&key, sizeof kKey - 1, reinterpret_cast<const unsigned char*>(kKey));
    auto buf = RandomBytes(kBuf, 1);
    for (auto _ : st) {
        OpenSslBuffer(key, buf.data(), buf.size(), BF_ENCRYPT);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_OpenSSL_BF_ecb_Encrypt_Swapped);

void BM_Blowfish_KeySchedule(benchmark::State& st) {
    for (auto _ : st) {
        kv::BlowfishKey key(kKey, sizeof kKey - 1);
        benchmark::DoNotOptimize(key.get());
    }
}
BENCHMARK(BM_Blowfish_KeySchedule);

void BM_Crc32_Update(benchmark::State& st) {
    auto buf = RandomBytes(kBuf, 3);
    std::uint32_t v = kv::kCrc32Start;
    for (auto _ : st) {
        v = kv::Crc32Update(v, buf.data(), buf.size());
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_Crc32_Update);

void BM_Zlib_crc32(benchmark::State& st) {
    auto buf = RandomBytes(kBuf, 3);
    uLong c = 0;
    for (auto _ : st) {
        c = crc32(c, buf.data(), static_cast<uInt>(buf.size()));
        benchmark::DoNotOptimize(c);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_Zlib_crc32);

void BM_Crc32_Bytewise(benchmark::State& st) {
    auto buf = RandomBytes(kBuf, 3);
    std::uint32_t v = kv::kCrc32Start;
    for (auto _ : st) {
        v = kv::Crc32UpdateBytewise(v, buf.data(), buf.size());
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kBuf));
}
BENCHMARK(BM_Crc32_Bytewise);

// ---- paired benchmarks: ours and the baseline timed alternately, ratio as a counter ----

using Clock = std::chrono::steady_clock;

// Times `reps` calls of f and returns seconds.
template <class F>
double Time(int reps, F&& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::map<std::string, double> g_ratios;  // summary: counter name -> last ratio

void Report(benchmark::State& st, const char* bench, const char* oursName, double oursSec,
            const char* baseName, double baseSec, const char* ratioName, double bytes) {
    const double ours = bytes / oursSec / 1e6, base = bytes / baseSec / 1e6;
    st.counters[oursName] = ours;
    st.counters[baseName] = base;
    st.counters[ratioName] = ours / base;
    g_ratios[std::string(bench) + " " + ratioName] = ours / base;
}

constexpr int kReps = 64;  // 64 x 4096 bytes per side per iteration

void BM_Blowfish_vs_OpenSSL(benchmark::State& st) {
    kv::BlowfishKey ours(kKey, sizeof kKey - 1);
    BF_KEY ref;
    BF_set_key(&ref, sizeof kKey - 1, reinterpret_cast<const unsigned char*>(kKey));
    auto a = RandomBytes(kBuf, 4), b = a;
    double tOurs = 0, tBase = 0;
    for (auto _ : st) {
        tOurs += Time(kReps, [&] {
            ours.EncryptInPlace(a.data(), a.size());
            benchmark::ClobberMemory();
        });
        tBase += Time(kReps, [&] {
            OpenSslNative(ref, b.data(), b.size(), BF_ENCRYPT);
            benchmark::ClobberMemory();
        });
    }
    const double bytes = static_cast<double>(st.iterations()) * kReps * kBuf;
    Report(st, "BM_Blowfish_vs_OpenSSL", "ours_MBps", tOurs, "openssl_MBps", tBase,
           "ratio_vs_openssl", bytes);
}
BENCHMARK(BM_Blowfish_vs_OpenSSL)->MinTime(1.0);

void BM_BlowfishDecrypt_vs_OpenSSL(benchmark::State& st) {
    kv::BlowfishKey ours(kKey, sizeof kKey - 1);
    BF_KEY ref;
    BF_set_key(&ref, sizeof kKey - 1, reinterpret_cast<const unsigned char*>(kKey));
    auto a = RandomBytes(kBuf, 5), b = a;
    double tOurs = 0, tBase = 0;
    for (auto _ : st) {
        tOurs += Time(kReps, [&] {
            ours.DecryptInPlace(a.data(), a.size());
            benchmark::ClobberMemory();
        });
        tBase += Time(kReps, [&] {
            OpenSslNative(ref, b.data(), b.size(), BF_DECRYPT);
            benchmark::ClobberMemory();
        });
    }
    const double bytes = static_cast<double>(st.iterations()) * kReps * kBuf;
    Report(st, "BM_BlowfishDecrypt_vs_OpenSSL", "ours_MBps", tOurs, "openssl_MBps", tBase,
           "ratio_vs_openssl", bytes);
}
BENCHMARK(BM_BlowfishDecrypt_vs_OpenSSL)->MinTime(1.0);

void BM_Crc32_vs_Zlib(benchmark::State& st) {
    auto buf = RandomBytes(kBuf, 6);
    std::uint32_t v = kv::kCrc32Start;
    uLong c = 0;
    double tOurs = 0, tBase = 0;
    for (auto _ : st) {
        tOurs += Time(kReps, [&] {
            v = kv::Crc32Update(v, buf.data(), buf.size());
            benchmark::DoNotOptimize(v);
        });
        tBase += Time(kReps, [&] {
            c = crc32(c, buf.data(), static_cast<uInt>(buf.size()));
            benchmark::DoNotOptimize(c);
        });
    }
    const double bytes = static_cast<double>(st.iterations()) * kReps * kBuf;
    Report(st, "BM_Crc32_vs_Zlib", "ours_MBps", tOurs, "zlib_MBps", tBase, "ratio_vs_zlib", bytes);
}
BENCHMARK(BM_Crc32_vs_Zlib)->MinTime(1.0);

void BM_Crc32_vs_Bytewise(benchmark::State& st) {
    auto buf = RandomBytes(kBuf, 7);
    std::uint32_t v = kv::kCrc32Start, w = kv::kCrc32Start;
    double tOurs = 0, tBase = 0;
    for (auto _ : st) {
        tOurs += Time(kReps, [&] {
            v = kv::Crc32Update(v, buf.data(), buf.size());
            benchmark::DoNotOptimize(v);
        });
        tBase += Time(kReps / 8, [&] {  // the table rule is slow; fewer reps, same bytes count
            w = kv::Crc32UpdateBytewise(w, buf.data(), buf.size());
            benchmark::DoNotOptimize(w);
        });
    }
    const double bytes = static_cast<double>(st.iterations()) * kReps * kBuf;
    Report(st, "BM_Crc32_vs_Bytewise", "ours_MBps", tOurs, "bytewise_MBps", tBase * 8,
           "ratio_vs_bytewise", bytes);
}
BENCHMARK(BM_Crc32_vs_Bytewise)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct Target {
        const char* key;
        const char* what;
        double min;
    } targets[] = {
        {"BM_Blowfish_vs_OpenSSL ratio_vs_openssl", "Blowfish encrypt vs OpenSSL BF_ecb_encrypt",
         0.8},
        {"BM_BlowfishDecrypt_vs_OpenSSL ratio_vs_openssl",
         "Blowfish decrypt vs OpenSSL BF_ecb_encrypt", 0.8},
        {"BM_Crc32_vs_Zlib ratio_vs_zlib", "CRC-32 vs zlib crc32", 0.8},
        {"BM_Crc32_vs_Bytewise ratio_vs_bytewise", "CRC-32 vs byte-at-a-time table", 0.0},
    };
    bool missed = false;
    std::printf("\nSummary (4096-byte buffers, same run):\n");
    for (const auto& t : targets) {
        auto it = g_ratios.find(t.key);
        if (it == g_ratios.end()) continue;  // filtered out
        const bool ok = it->second >= t.min;
        missed |= !ok;
        if (t.min > 0)
            std::printf("  %-46s ratio %6.2f  (target >= %.1f: %s)\n", t.what, it->second, t.min,
                        ok ? "met" : "MISSED");
        else
            std::printf("  %-46s ratio %6.2f\n", t.what, it->second);
    }
    return missed ? 1 : 0;
}
