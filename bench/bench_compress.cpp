// Block compressor (MemCmpr, level 1) beside zlib level 1 (raw deflate) on independent
// 4096-byte blocks of text, of program files and of random bytes, as the packet envelope uses
// it. Prints speed and output size of both and their ratios after the benchmark table.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "protocol/MemCmpr.h"

namespace {

// Each corpus is cut into exactly kBlocks blocks of kBlock bytes, so 64 × 4096 = 262144 bytes
// (kCorpusBytes) per corpus, and every per-corpus figure in the summary is over that total.
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kBlocks = 64;
constexpr std::size_t kCorpusBytes = kBlock * kBlocks;

// The string is sized to max and then shrunk to gcount, so a shorter file yields only what was
// read, and a file that cannot be opened yields an empty string.
std::string ReadPrefix(const std::filesystem::path& p, std::size_t max) {
    std::ifstream f(p, std::ios::binary);
    std::string s(max, '\0');
    f.read(s.data(), static_cast<std::streamsize>(max));
    s.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, f.gcount())));
    return s;
}

// Up to `perFile` bytes of each regular file found under the folders, in name order.
std::string Collect(const std::vector<std::string>& folders, std::size_t perFile, bool recurse) {
    // Errors go to ec instead of throwing: a missing or unreadable folder ends its walk early and
    // adds nothing, so the corpus may come out short or empty.
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& folder : folders) {
        if (recurse) {
            for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file(ec) && it->path().filename() == "copyright")
                    files.push_back(it->path());
            }
        } else {
            for (auto it = std::filesystem::directory_iterator(folder, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                // is_regular_file follows links, so without the is_symlink test links to regular
                // files would be read too.
                if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
            }
        }
    }
    // Sorting the full paths gives name order, so the same machine yields the same corpus on each
    // run.
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& f : files) {
        // The size is checked before each read, so the result can pass kCorpusBytes by up to
        // perFile bytes; Blocks uses only the first kCorpusBytes.
        if (all.size() >= kCorpusBytes) break;
        all += ReadPrefix(f, perFile);
    }
    return all;
}

// The fixed seed gives the same text each run; a word ends with ".\n" when rng() % 12 is 0,
// otherwise with a blank, and the last word may carry the length past n.
std::string GeneratedText(std::size_t n) {
    static const char* const kWords[] = {"the",  "peer",    "folder", "shared", "file", "list",
                                         "of",   "and",     "a",      "to",     "chat", "access",
                                         "mail", "address", "in",     "with",   "for",  "name"};
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < n) {
        s += kWords[rng() % std::size(kWords)];
        s += rng() % 12 ? " " : ".\n";
    }
    return s;
}

// data is taken by value so padding it leaves the caller's string alone. Each fallback passed in
// is at least kCorpusBytes long, so after one append every slice is a full block. Example: 100000
// collected bytes get the fallback appended, and block 24 (bytes 98304 to 102399) mixes both.
std::vector<std::string> Blocks(std::string data, const std::string& fallback) {
    if (data.size() < kCorpusBytes) data += fallback;
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) blocks.push_back(data.substr(i * kBlock, kBlock));
    return blocks;
}

struct Corpus {
    std::string name;
    std::vector<std::string> blocks;
};

// Fixed seed 7 makes the random and the fallback corpus repeatable; random is exactly
// kCorpusBytes, so Blocks never appends its fallback.
std::vector<Corpus> MakeCorpora() {
    std::mt19937 rng(7);
    std::string random(kCorpusBytes, '\0');
    for (auto& c : random) c = static_cast<char>(rng());
    std::string binaryLike;  // used only when no program files are found
    // Each pass adds 16 bytes: the counter in host byte order, eight fixed bytes, and four copies
    // of one value from 0 to 7; 16384 passes fill the corpus.
    for (std::uint32_t i = 0; binaryLike.size() < kCorpusBytes; ++i) {
        binaryLike.append(reinterpret_cast<const char*>(&i), 4);
        binaryLike += "\x48\x8b\x45\xf8\x48\x89\xc7\xe8";
        binaryLike.append(4, static_cast<char>(rng() % 8));
    }
    return {
        {"text", Blocks(Collect({"/usr/share/common-licenses"}, kCorpusBytes, false) +
                            Collect({"/usr/share/doc"}, 16384, true),
                        GeneratedText(kCorpusBytes))},
        {"binary", Blocks(Collect({"/usr/bin"}, 16384, false), binaryLike)},
        {"random", Blocks(random, random)},
    };
}

std::size_t TotalBytes(const Corpus& c) {
    std::size_t n = 0;
    for (const auto& b : c.blocks) n += b.size();
    return n;
}

// Raw deflate at level 1, state kept across blocks like the compressor object.
class Zlib1 {
  public:
    // Window bits -15 select raw deflate with a 32 KiB window and no header or checksum; one
    // stream is reused and reset per block, so set-up and allocation stay out of the timing.
    Zlib1() { deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~Zlib1() { deflateEnd(&z_); }
    std::size_t Compress(const std::string& in) {
        deflateReset(&z_);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = out_;
        z_.avail_out = sizeof out_;
        deflate(&z_, Z_FINISH);
        // total_out restarts at the reset, so it is this block's compressed size; out_ is far
        // larger than deflate can produce from 4096 bytes, so one Z_FINISH call completes the
        // block.
        return z_.total_out;
    }
    const Bytef* data() const { return out_; }

  private:
    z_stream z_{};
    Bytef out_[2 * kBlock + 1024];
};

// outBytes restarts each iteration, so out/in describes one pass over all 64 blocks; for example
// 131072 output bytes give 0.5.
void CompressMemCmpr(benchmark::State& state, const Corpus& c, int level) {
    kv::MemCmpr m;
    std::string out;
    std::size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
        for (const auto& b : c.blocks) {
            if (!m.Compress(b, out, level)) state.SkipWithError("compression failed");
            outBytes += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts input bytes only: iterations × 262144, whatever the output size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(c)));
    state.counters["out/in"] = static_cast<double>(outBytes) / TotalBytes(c);
}

void CompressZlib1(benchmark::State& state, const Corpus& c) {
    Zlib1 z;
    std::size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
        for (const auto& b : c.blocks) outBytes += z.Compress(b);
        benchmark::DoNotOptimize(z.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(c)));
    state.counters["out/in"] = static_cast<double>(outBytes) / TotalBytes(c);
}

// All blocks are compressed at level 1 before the timed loop, so only Expand is measured.
void ExpandMemCmpr(benchmark::State& state, const Corpus& c) {
    kv::MemCmpr m;
    std::vector<std::string> packed(c.blocks.size());
    for (std::size_t i = 0; i < c.blocks.size(); ++i)
        if (!m.Compress(c.blocks[i], packed[i], 1)) state.SkipWithError("compression failed");
    std::string out;
    for (auto _ : state) {
        for (const auto& p : packed)
            if (!m.Expand(p, out, kBlock)) state.SkipWithError("expansion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(c)));
}

// Each output is copied out of z's buffer because the next Compress call overwrites it.
void ExpandZlib1(benchmark::State& state, const Corpus& c) {
    Zlib1 z;
    std::vector<std::string> packed;
    for (const auto& b : c.blocks) {
        const std::size_t n = z.Compress(b);
        packed.emplace_back(reinterpret_cast<const char*>(z.data()), n);
    }
    z_stream inf{};
    inflateInit2(&inf, -15);
    // Each block expands to at most kBlock bytes, so this buffer lets inflate reach Z_STREAM_END
    // in one call.
    Bytef out[kBlock];
    for (auto _ : state) {
        for (const auto& p : packed) {
            inflateReset(&inf);
            inf.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
            inf.avail_in = static_cast<uInt>(p.size());
            inf.next_out = out;
            inf.avail_out = sizeof out;
            if (inflate(&inf, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        }
        benchmark::DoNotOptimize(out);
    }
    inflateEnd(&inf);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(c)));
}

// Remembers the throughput of every run by benchmark name, for the summary.
class Recorder : public benchmark::ConsoleReporter {
  public:
    // The console table is printed first; only plain iteration runs without errors are kept, so
    // aggregates such as mean or median are skipped, and a later run of the same name replaces an
    // earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) mbps[r.benchmark_name()] = it->second.value / 1e6;
        }
    }
    std::map<std::string, double> mbps;
};

}  // namespace

int main(int argc, char** argv) {
    const auto corpora = MakeCorpora();
    for (const auto& c : corpora) {
        benchmark::RegisterBenchmark(("compress/MemCmpr/" + c.name).c_str(), CompressMemCmpr, c, 1);
        benchmark::RegisterBenchmark(("compress/zlib1/" + c.name).c_str(), CompressZlib1, c);
    }
    // Levels 0 and 2 are timed on the text corpus only, for the compressor table and not the
    // summary.
    for (int level : {0, 2}) {
        benchmark::RegisterBenchmark(
            ("compress/MemCmpr-level" + std::to_string(level) + "/text").c_str(), CompressMemCmpr,
            corpora[0], level);
    }
    for (const auto& c : corpora) {
        benchmark::RegisterBenchmark(("expand/MemCmpr/" + c.name).c_str(), ExpandMemCmpr, c);
        benchmark::RegisterBenchmark(("expand/zlib1/" + c.name).c_str(), ExpandZlib1, c);
    }
    // Initialize runs after registration, so filters given on the command line also select these
    // benchmarks; unknown arguments end the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    // Output sizes are exact; compute them once outside the timing.
    kv::MemCmpr m;
    Zlib1 z;
    std::printf("\nIndependent %zu-byte blocks, %zu per corpus. Speed in MB/s of input.\n", kBlock,
                kBlocks);
    std::printf("%-7s %10s %10s %7s | %9s %9s %7s\n", "corpus", "MemCmpr", "zlib-1", "speed",
                "MemCmpr", "zlib-1", "size");
    // A benchmark that was filtered out or failed gives 0, and the b > 0 test then prints a speed
    // ratio of 0 instead of dividing by zero.
    auto rate = [&](const std::string& name) {
        const auto it = recorder.mbps.find(name);
        return it == recorder.mbps.end() ? 0.0 : it->second;
    };
    for (const auto& c : corpora) {
        std::size_t ours = 0, theirs = 0;
        std::string out;
        for (const auto& b : c.blocks) {
            // A block MemCmpr fails on adds nothing to its size; the size ratio is ours / theirs,
            // so 90000 against 100000 prints 0.900.
            if (m.Compress(b, out, 1)) ours += out.size();
            theirs += z.Compress(b);
        }
        const double a = rate("compress/MemCmpr/" + c.name), b = rate("compress/zlib1/" + c.name);
        std::printf("%-7s %10.1f %10.1f %7.2f | %9zu %9zu %7.3f\n", c.name.c_str(), a, b,
                    b > 0 ? a / b : 0.0, ours, theirs, static_cast<double>(ours) / theirs);
    }
    // The random / text speed line appears only when both of those runs were recorded.
    const double text = rate("compress/MemCmpr/text"), random = rate("compress/MemCmpr/random");
    if (text > 0 && random > 0) std::printf("MemCmpr random / text speed: %.2f\n", random / text);
    return 0;
}
