#include "net/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/EventLoop.h"

namespace kv {
namespace {

// Shared between the lookup object (loop thread), the resolving thread and the posted
// completion. loop is cleared when the lookup is cancelled, under the mutex, so the thread
// never posts to a loop that may be gone.
struct LookupState {
    std::mutex mutex;
    EventLoop* loop = nullptr;  // guarded; nullptr once cancelled
    LookupDone done;            // used on the loop thread only
};

class SystemLookup final : public PendingLookup {
  public:
    explicit SystemLookup(std::shared_ptr<LookupState> state) : state_(std::move(state)) {}
    ~SystemLookup() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->loop = nullptr;
    }

  private:
    std::shared_ptr<LookupState> state_;
};

// Hands the result to the loop (called on the loop thread or the resolving thread).
void Complete(const std::shared_ptr<LookupState>& state, int error,
              std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->loop) return;
    state->loop->Post([state, error, addresses = std::move(addresses)]() mutable {
        {
            std::lock_guard<std::mutex> inner(state->mutex);
            if (!state->loop) return;  // cancelled after the result was posted
        }
        auto done = std::move(state->done);
        state->done = nullptr;
        if (done) done(error, std::move(addresses));
    });
}

int MapGaiError(int rc) {
    switch (rc) {
        case EAI_NONAME:
            return kErrHostNotFound;
        case EAI_AGAIN:
            return kErrTryAgain;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return kErrNoData;
        case EAI_MEMORY:
            return ENOMEM;
        case EAI_SYSTEM:
            return errno != 0 ? errno : kErrNoRecovery;
        default:
            return kErrNoRecovery;
    }
}

void Resolve(const std::shared_ptr<LookupState>& state, const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        Complete(state, MapGaiError(rc), {});
        return;
    }
    std::vector<std::string> addresses;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        std::string address(text);
        bool seen = false;
        for (const auto& a : addresses) seen = seen || a == address;
        if (!seen) addresses.push_back(std::move(address));
    }
    freeaddrinfo(list);
    if (addresses.empty())
        Complete(state, kErrNoData, {});
    else
        Complete(state, 0, std::move(addresses));
}

}  // namespace

std::optional<std::uint32_t> ParseDottedIPv4(const std::string& text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        std::uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        address = (address << 8) | value;
        ++parts;
        if (i == text.size()) {
            if (parts != 4) return std::nullopt;
            return address;
        }
        if (text[i] != '.' || parts == 4) return std::nullopt;
        ++i;
    }
}

std::unique_ptr<PendingLookup> SystemResolver::Lookup(const std::string& host, LookupDone done) {
    auto state = std::make_shared<LookupState>();
    state->loop = &loop_;
    state->done = std::move(done);
    auto pending = std::make_unique<SystemLookup>(state);
    if (ParseDottedIPv4(host)) {
        Complete(state, 0, {host});
    } else if (host.empty() || host.find('\0') != std::string::npos) {
        Complete(state, kErrHostNotFound, {});
    } else {
        try {
            // getaddrinfo blocks, so it runs on a thread of its own that ends with the lookup.
            std::thread([state, host] { Resolve(state, host); }).detach();
        } catch (const std::system_error& e) {
            Complete(state, e.code().value() != 0 ? e.code().value() : EAGAIN, {});
        }
    }
    return pending;
}

}  // namespace kv
