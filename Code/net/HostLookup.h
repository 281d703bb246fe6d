// Asynchronous host-name resolution to IPv4 addresses, answered on the event loop's thread.
//
// The system resolver answers dotted addresses without asking anyone and resolves names on a
// short-lived thread of its own (getaddrinfo blocks), handing the result back with
// EventLoop::Post. Tests inject their own HostResolver so that no name ever leaves the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class EventLoop;

// Resolver failures. They are not errno values (the socket layer's other codes are): these
// numbers are the ones Windows peers and logs know for the same failures.
enum : int {
    kErrHostNotFound = 11001,  // no such host (also: empty or malformed name)
    kErrTryAgain = 11002,      // temporary failure, for example no answer from the name server
    kErrNoRecovery = 11003,    // the resolver failed for good
    kErrNoData = 11004,        // the name exists but has no IPv4 address
};

// Completion of a lookup: error 0 and at least one dotted address, in the resolver's order,
// or a non-zero error (above, or an errno value) and no address.
using LookupDone = std::function<void(int error, std::vector<std::string> addresses)>;

// A lookup in progress. Destroying it cancels the lookup: its completion is not called.
class PendingLookup {
  public:
    virtual ~PendingLookup() = default;
};

class HostResolver {
  public:
    virtual ~HostResolver() = default;
    // Starts resolving host. done is called once, later, on the loop's thread, never inside
    // Lookup itself, unless the returned object is destroyed first.
    virtual std::unique_ptr<PendingLookup> Lookup(const std::string& host, LookupDone done) = 0;
};

// The system's resolver (getaddrinfo, IPv4 only). It must not outlive its loop; destroying it
// or the returned lookups while a name is being resolved is safe.
class SystemResolver final : public HostResolver {
  public:
    explicit SystemResolver(EventLoop& loop) : loop_(loop) {}
    std::unique_ptr<PendingLookup> Lookup(const std::string& host, LookupDone done) override;

  private:
    EventLoop& loop_;
};

// A dotted-decimal IPv4 address such as "127.0.0.1" (exactly four decimal numbers of 0 to 255,
// no blanks) as a number in host order, first number in the most significant byte.
std::optional<std::uint32_t> ParseDottedIPv4(const std::string& text);

}  // namespace kv
