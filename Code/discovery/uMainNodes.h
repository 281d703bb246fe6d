// Node texts ("adpo": a dotted IPv4 address, ":" and a port) and the address tests the
// connection manager and the address detection share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct NodeParts {
    std::string address;  // dotted IPv4 address, or empty when the text held none
    std::string port;     // decimal port text, or empty when the text held no non-zero number
};

// Splits a node text at its first ":". The address part is kept only when, trimmed, it is four
// decimal numbers of at most 255 joined by three dots; the port part (at most 99 characters
// after the ":", trimmed) only when it reads as a non-zero integer. A text without ":" gives
// two empty parts.
NodeParts ParseNode(std::string_view node);

// True when the text, trimmed, is four decimal numbers from 0 to 255 joined by three dots.
bool IsDottedAddress(std::string_view text);

// A dotted address to a number, first part most significant. Each part is trimmed and read as
// a decimal number (a part that is not a number counts as 0); the part after the third dot is
// the rest of the text. A text with fewer than three dots gives 0.
std::uint32_t AddrToInt(std::string_view address);

// 127.0.0.1 exactly, and the ranges 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool IsPrivateAddress(std::uint32_t address);

// An address is of the configured network kind when its privacy equals the Intranet setting.
inline bool IsOfNetworkKind(std::string_view address, bool intranet) {
    return IsPrivateAddress(AddrToInt(address)) == intranet;
}

}  // namespace kv
