/*
 * Checks and converts the text forms of peers: dotted IPv4 addresses, "address:port" node texts
 * and their 32-bit values, and tests values for private ranges. Parsing trims blanks and reads
 * numbers strictly through ReadInt; failure shows as an empty field or a zero value.
 */
#include "discovery/uMainNodes.h"

#include <charconv>
#include <cstdint>

namespace kv {

namespace {

// Blanks are every character up to and including the space, as the settings files treat them.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// A signed decimal integer that fits 32 bits, nothing else.
bool ReadInt(std::string_view s, std::int32_t& value) {
    // One leading plus is dropped and a second is refused, while from_chars itself still accepts a
    // leading minus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be read and fit 32 bits, so "12a" and "99999999999" fail.
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool IsDottedAddress(std::string_view text) {
    text = Trimmed(text);
    int parts = 0;
    while (true) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // "1.2.3." leaves an empty last part, which fails here; leading zeros such as "010" pass.
        if (part.empty() || part.size() > 3) return false;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // A fifth part, as in "1.2.3.4.5", fails this count.
    return parts == 4;
}

NodeParts ParseNode(std::string_view node) {
    NodeParts parts;
    std::size_t colon = node.find(':');
    // Without a colon both fields stay empty; otherwise address and port are judged separately, so
    // either may be set alone.
    if (colon == std::string_view::npos) return parts;
    std::string_view address = Trimmed(node.substr(0, colon));
    if (IsDottedAddress(address)) parts.address = std::string(address);
    std::string_view port = Trimmed(node.substr(colon + 1, 99));
    std::int32_t value = 0;
    // The port keeps its trimmed text, so "+80" stays "+80"; a zero or unreadable port leaves it
    // empty.
    if (ReadInt(port, value) && value != 0) parts.port = std::string(port);
    return parts;
}

std::uint32_t AddrToInt(std::string_view address) {
    std::string_view parts[4];
    std::string_view rest = address;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        // Fewer than three dots give 0; extra dots stay in the last part, which then reads as 0.
        if (dot == std::string_view::npos) return 0;
        parts[i] = rest.substr(0, dot);
        rest.remove_prefix(dot + 1);
    }
    parts[3] = rest;
    std::uint32_t result = 0;
    for (auto part : parts) {
        std::int32_t value = 0;
        if (!ReadInt(Trimmed(part), value)) value = 0;
        // Parts above 255 spill into the next byte, as a*2^24 + b*2^16 + c*2^8 + d does.
        result = (result << 8) + static_cast<std::uint32_t>(value);
    }
    return result;
}

bool IsPrivateAddress(std::uint32_t a) {
    // Only the exact loopback address counts; 0, the value of unreadable text, is not private.
    return a == 0x7F000001u                           // 127.0.0.1
           || (a >> 24) == 10u                        // 10.0.0.0 - 10.255.255.255
           || (a >= 0xAC100000u && a <= 0xAC1FFFFFu)  // 172.16.0.0 - 172.31.255.255
           || (a >> 16) == 0xC0A8u;                   // 192.168.0.0 - 192.168.255.255
}

}  // namespace kv
