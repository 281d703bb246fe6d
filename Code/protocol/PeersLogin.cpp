/*
 * Slows repeated failed logins per address: Judge tells whether an address may be checked now,
 * Failed and Succeeded record outcomes. Waits double with each failure past the free ones, up to a
 * maximum, and a record idle for kForgetMs is forgotten. The map is bounded by kMaxAddresses.
 */
#include "protocol/PeersLogin.h"

#include <algorithm>

namespace kv {

LoginThrottle::Verdict LoginThrottle::Judge(const std::string& address, std::int64_t nowMs) {
    auto it = records_.find(address);
    if (it == records_.end()) return Verdict::Check;
    Record& r = it->second;
    // An idle record is dropped here too, so a returning address starts with no failures.
    if (nowMs - r.last >= kForgetMs) {
        records_.erase(it);
        return Verdict::Check;
    }
    if (nowMs >= r.until) return Verdict::Check;
    // Only the first refusal within a wait is reported; later ones are quiet until the next
    // failure clears reported.
    if (r.reported) return Verdict::RefuseQuietly;
    r.reported = true;
    return Verdict::Refuse;
}

void LoginThrottle::Failed(const std::string& address, std::int64_t nowMs) {
    // Pruning runs only when a new address would pass the bound.
    if (records_.size() >= kMaxAddresses && records_.find(address) == records_.end()) Prune(nowMs);
    Record& r = records_[address];
    r.failures = std::min(r.failures + 1, kFreeFailures + 30);
    std::int64_t delay = 0;
    if (r.failures > kFreeFailures) {
        delay = kFirstDelayMs;
        // After kFreeFailures + 1 failures the wait is kFirstDelayMs, after kFreeFailures + 2
        // twice that, and so on until kMaxDelayMs.
        for (int i = kFreeFailures + 1; i < r.failures && delay < kMaxDelayMs; ++i) delay *= 2;
    }
    r.until = nowMs + std::min(delay, kMaxDelayMs);
    r.last = nowMs;
    r.reported = false;
}

void LoginThrottle::Succeeded(const std::string& address) {
    records_.erase(address);
}

std::int64_t LoginThrottle::CheckedFromMs(const std::string& address) const {
    auto it = records_.find(address);
    return it == records_.end() ? 0 : it->second.until;
}

void LoginThrottle::Prune(std::int64_t nowMs) {
    for (auto it = records_.begin(); it != records_.end();)
        it = nowMs - it->second.last >= kForgetMs ? records_.erase(it) : std::next(it);
    if (records_.size() < kMaxAddresses) return;
    // When nothing has expired, the record with the oldest last failure is evicted to make room.
    auto quietest = std::min_element(
        records_.begin(), records_.end(),
        [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    records_.erase(quietest);
}

}  // namespace kv
