/*
 * Finds the host name and the IPv4 addresses other peers can use to reach this machine.
 * LocalAddresses either parses an explicit comma list, keeping only valid dotted addresses, or
 * walks the getifaddrs list, skipping interfaces that are down, not IPv4 or loopback. AddUnique
 * keeps first-seen order while dropping repeats.
 */
#include "platform/LocalHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kv {
namespace {

bool IsDotted(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

void AddUnique(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

}  // namespace

std::optional<std::string> LocalHostName(std::string* error) {
    char name[256] = {};
    // One byte is held back so the zero-filled buffer stays terminated even when a long name is
    // cut.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        if (error) *error = kHostNameError;
        return std::nullopt;
    }
    return std::string(name);
}

std::vector<std::string> LocalAddresses(const char* overrideList) {
    std::vector<std::string> result;
    if (overrideList && *overrideList) {
        const std::string text(overrideList);
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(',', start);
            if (end == std::string::npos) end = text.size();
            std::string item = text.substr(start, end - start);
            const std::size_t b = item.find_first_not_of(" \t");
            const std::size_t e = item.find_last_not_of(" \t");
            item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
            if (IsDotted(item)) AddUnique(result, std::move(item));
            start = end + 1;
        }
        return result;
    }

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (ifaddrs* ia = list; ia; ia = ia->ifa_next) {
        if (!ia->ifa_addr || ia->ifa_addr->sa_family != AF_INET) continue;
        if (!(ia->ifa_flags & IFF_UP)) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ia->ifa_addr);
        // Loopback reaches this machine only: no other peer can call it.
        if ((ia->ifa_flags & IFF_LOOPBACK) || (ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        AddUnique(result, text);
    }
    freeifaddrs(list);
    return result;
}

std::vector<std::string> LocalAddresses() {
    return LocalAddresses(std::getenv("KVNET_LOCAL_ADDRESSES"));
}

}  // namespace kv
