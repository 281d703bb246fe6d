// The local machine's host name and IPv4 addresses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv {

// The error text when the host name cannot be read.
inline constexpr const char* kHostNameError = "Winsock.GetHostName failed";

// The machine's host name; nullopt (and kHostNameError in *error when given) on failure.
std::optional<std::string> LocalHostName(std::string* error = nullptr);

// The local IPv4 addresses as dotted texts: those of the interfaces that are up, in the
// system's order, without duplicates, never a loopback address. A machine whose network is
// not up yet therefore has no address (rather than 127.0.0.1, which would be published to
// the other peers as the own address and make each of them call itself).
// The environment variable KVNET_LOCAL_ADDRESSES (a comma list) replaces them when set and
// not empty; it may name 127.0.0.1 (several peers on one machine).
std::vector<std::string> LocalAddresses();

// The same with the override given explicitly (nullptr or empty: none). Items of the override are
// trimmed; items that are not dotted IPv4 addresses are left out.
std::vector<std::string> LocalAddresses(const char* overrideList);

}  // namespace kv
