// Failed logins slow down the peer that makes them: after kFreeFailures failed logins from an
// address (a mistyped password costs nothing), the next login from that address is checked
// only after a delay that doubles with every further failure (kFirstDelayMs up to
// kMaxDelayMs); logins that come earlier fail unchecked. A
// successful login, or kForgetMs without a failure, forgets the address. Other addresses are
// not affected, so the right password from elsewhere is never slowed down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kv {

class LoginThrottle {
  public:
    static constexpr int kFreeFailures = 3;
    static constexpr std::int64_t kFirstDelayMs = 500;
    static constexpr std::int64_t kMaxDelayMs = 60000;
    static constexpr std::int64_t kForgetMs = 600000;
    // Addresses remembered at most; the ones forgotten first are the quietest.
    static constexpr std::size_t kMaxAddresses = 4096;

    enum class Verdict {
        Check,          // the login is checked
        Refuse,         // too early: it fails unchecked (the first refusal of a delay)
        RefuseQuietly,  // too early again: nothing more to report
    };
    [[nodiscard]] Verdict Judge(const std::string& address, std::int64_t nowMs);
    void Failed(const std::string& address, std::int64_t nowMs);
    void Succeeded(const std::string& address);

    // The time from which a login of the address is checked again (0 when at once).
    [[nodiscard]] std::int64_t CheckedFromMs(const std::string& address) const;
    [[nodiscard]] std::size_t Remembered() const { return records_.size(); }

  private:
    struct Record {
        int failures = 0;
        std::int64_t until = 0;  // logins before this time fail unchecked
        std::int64_t last = 0;   // time of the last failure
        bool reported = false;   // a refusal of the current delay was reported
    };
    void Prune(std::int64_t nowMs);

    std::map<std::string, Record> records_;
};

}  // namespace kv
