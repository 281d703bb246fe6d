/*
 * Builds Huffman code lengths from symbol frequencies and turns lengths into codes. Compressor and
 * expander share these rules, so both sides derive the same codes from the same lengths.
 * TwoQueueLengths and JoinLengths both fit LengthBuilder; LimitedLengths runs one of them and
 * reruns it on halved frequencies until the longest code fits, and AssignCodes then maps the
 * lengths to codes. All work areas are fixed stack arrays sized by the alphabets, so count must
 * stay within the bound each function's declaration names.
 */
#include "protocol/MemCmprCodes.h"

#include <algorithm>

namespace kv::memcmpr {

int TwoQueueLengths(const std::uint32_t* freq, int count, std::uint8_t* len) {
    std::array<std::uint16_t, kLitCodes> sorted;
    std::array<std::uint16_t, kLitCodes> tmp;
    std::array<std::uint32_t, 2 * kLitCodes> weight;
    std::array<std::uint16_t, 2 * kLitCodes> parent;

    int m = 0;
    std::uint32_t maxFreq = 0;
    for (int s = 0; s < count; ++s) {
        len[s] = 0;
        if (freq[s]) {
            tmp[m++] = static_cast<std::uint16_t>(s);
            maxFreq = std::max(maxFreq, freq[s]);
        }
    }
    // With no used symbol every length stays 0; a lone symbol is forced to length 1 because a tree
    // of one leaf has depth 0.
    if (m == 0) return 0;
    if (m == 1) {
        len[tmp[0]] = 1;
        return 1;
    }
    if (maxFreq < 65536) {
        // Stable two-pass byte radix sort of the 16-bit frequencies.
        std::array<int, 257> bucket;
        auto pass = [&](const std::uint16_t* from, std::uint16_t* to, int shift) {
            bucket.fill(0);
            // Counting into bucket b+1 lets the prefix sum below turn the counts into each byte
            // value's first output slot.
            for (int i = 0; i < m; ++i) ++bucket[((freq[from[i]] >> shift) & 0xFF) + 1];
            for (int b = 0; b < 256; ++b) bucket[b + 1] += bucket[b];
            for (int i = 0; i < m; ++i) to[bucket[(freq[from[i]] >> shift) & 0xFF]++] = from[i];
        };
        pass(tmp.data(), sorted.data(), 0);
        pass(sorted.data(), tmp.data(), 8);
        // Low byte first, then high byte: after the second pass the sorted order is back in tmp.
        std::copy(tmp.begin(), tmp.begin() + m, sorted.begin());
    } else {
        std::copy(tmp.begin(), tmp.begin() + m, sorted.begin());
        std::stable_sort(sorted.begin(), sorted.begin() + m,
                         [&](std::uint16_t a, std::uint16_t b) { return freq[a] < freq[b]; });
    }

    for (int i = 0; i < m; ++i) weight[i] = freq[sorted[i]];
    // Indexes 0..m-1 are the sorted leaves and m upward the internal nodes; node is the oldest
    // unmerged internal node and next is the slot for the new one.
    int leaf = 0, node = m, next = m;
    auto pick = [&] {
        // On equal weights the leaf wins. Example: weights 1,1,2 merge the two 1s into node 2,
        // then the leaf 2 is taken before that node, giving lengths 2,2,1.
        if (leaf < m && (node >= next || weight[leaf] <= weight[node])) return leaf++;
        return node++;
    };
    for (int k = 0; k < m - 1; ++k) {
        const int a = pick();
        const int b = pick();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<std::uint16_t>(next);
        ++next;
    }
    // Parents are created after their children, so one backward pass gives every depth.
    // The root is the last node made and has depth 0.
    std::array<std::uint8_t, 2 * kLitCodes> depth{};
    int longest = 0;
    for (int i = next - 2; i >= 0; --i) {
        depth[i] = static_cast<std::uint8_t>(depth[parent[i]] + 1);
        if (i < m) {
            len[sorted[i]] = depth[i];
            longest = std::max<int>(longest, depth[i]);
        }
    }
    return longest;
}

int JoinLengths(const std::uint32_t* freq, int count, std::uint8_t* len) {
    std::array<std::uint32_t, kDistCodes> weight;
    std::array<std::uint8_t, kDistCodes> group;
    std::array<bool, kDistCodes> open;
    for (int s = 0; s < count; ++s) {
        weight[s] = freq[s];
        group[s] = static_cast<std::uint8_t>(s);
        open[s] = freq[s] != 0;
        len[s] = 0;
    }
    int longest = 0;
    for (;;) {
        int m1 = -1, m2 = -1;
        // Only strict smaller weights replace, so on ties the higher symbol, found first, is kept.
        for (int s = count - 1; s >= 0; --s) {
            if (!open[s]) continue;
            if (m1 < 0 || weight[s] < weight[m1]) {
                m2 = m1;
                m1 = s;
            } else if (m2 < 0 || weight[s] < weight[m2]) {
                m2 = s;
            }
        }
        if (m2 < 0) break;
        weight[m1] += weight[m2];
        open[m2] = false;
        // group names the joined set each used symbol now belongs to; members of both merged sets
        // move under m1 and gain one bit.
        for (int s = 0; s < count; ++s) {
            if (freq[s] && (group[s] == m1 || group[s] == m2)) {
                group[s] = static_cast<std::uint8_t>(m1);
                longest = std::max<int>(longest, ++len[s]);
            }
        }
    }
    return longest;
}

void LimitedLengths(const std::uint32_t* freq, int count, int limit, std::uint8_t* len,
                    LengthBuilder build) {
    if (build(freq, count, len) <= limit) return;
    std::array<std::uint32_t, kLitCodes> f;
    std::copy(freq, freq + count, f.begin());
    // Halving keeps used symbols at least 1, so the frequencies flatten toward a balanced tree
    // whose depth shrinks.
    do {
        for (int s = 0; s < count; ++s)
            if (f[s]) f[s] = std::max<std::uint32_t>(1, f[s] / 2);
    } while (build(f.data(), count, len) > limit);
}

void AssignCodes(const std::uint8_t* len, int count, std::uint16_t* code) {
    std::array<std::uint16_t, kMaxCodeBits + 2> start{};
    for (int s = 0; s < count; ++s) ++start[len[s]];
    // start[L] becomes the first slot of length L when lengths are laid out from 15 down to 1.
    int at = 0;
    for (int l = kMaxCodeBits; l >= 1; --l) {
        const int n = start[l];
        start[l] = static_cast<std::uint16_t>(at);
        at += n;
    }
    std::array<std::uint16_t, kLitCodes + 2> order;
    // Filling from the highest symbol makes symbols of one length come out in descending order.
    for (int s = count - 1; s >= 0; --s)
        if (len[s]) order[start[len[s]]++] = static_cast<std::uint16_t>(s);

    std::uint32_t t = 0, step = 0;
    int previous = 0;
    for (int i = 0; i < at; ++i) {
        const int s = order[i];
        const int l = len[s];
        // Example: lengths 1,2,2 for symbols 0,1,2 visit 2,1,0 with T = 0, 0x4000, 0x8000, giving
        // codes 11, 10 and 0.
        t = (t + step) & 0xFFFF;
        code[s] = static_cast<std::uint16_t>(~(t >> (16 - l)) & ((1u << l) - 1));
        if (l != previous) {
            step = 1u << (16 - l);
            previous = l;
        }
    }
}

}  // namespace kv::memcmpr
