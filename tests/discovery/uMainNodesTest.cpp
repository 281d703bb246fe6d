/*
 * Tests the node-text helpers against case tables. ParseNode splits address:port and keeps each
 * part only if it is valid. AddrToInt packs four dotted octets into 32 bits. IsPrivateAddress and
 * IsOfNetworkKind classify an address.
 */
#include "discovery/uMainNodes.h"

#include <gtest/gtest.h>

namespace {

// Each part is judged on its own: a bad port still keeps the address, and a bad address still
// keeps the port. No colon gives both empty, surrounding spaces are trimmed, a port of 0 is
// dropped, and a second colon spoils the port.
TEST(NodeText, ParseNodeKeepsOnlyValidParts) {
    struct Case {
        const char* node;
        const char* address;
        const char* port;
    } cases[] = {
        {"80.1.2.3:6610", "80.1.2.3", "6610"},
        {"  80.1.2.3 : 6610  ", "80.1.2.3", "6610"},
        {"80.1.2.3:", "80.1.2.3", ""},
        {"80.1.2.3", "", ""},  // no colon: nothing at all
        {"80.1.2.3:0", "80.1.2.3", ""},
        {"80.1.2.3:abc", "80.1.2.3", ""},
        {"80.1.2.3:66x", "80.1.2.3", ""},
        {"80.1.2.3:99999999999", "80.1.2.3", ""},  // does not fit an integer
        {"80.1.2.256:6610", "", "6610"},
        {"80.1.2:6610", "", "6610"},
        {"80.1.2.3.4:6610", "", "6610"},
        {"80..2.3:6610", "", "6610"},
        {"a.b.c.d:6610", "", "6610"},
        {"host.example:6610", "", "6610"},
        {"0.0.0.0:1", "0.0.0.0", "1"},
        {"1.2.3.4:6610:7", "1.2.3.4", ""},
    };
    for (const auto& c : cases) {
        auto parts = kv::ParseNode(c.node);
        EXPECT_EQ(parts.address, c.address) << c.node;
        EXPECT_EQ(parts.port, c.port) << c.node;
    }
}

TEST(NodeText, ParseNodeReadsAtMost99PortCharacters) {
    // The port is read from at most 99 characters after the colon. 97 spaces plus "12" fill those
    // 99, so the trailing "3" is never read and the port is 12.
    std::string node = "1.2.3.4:" + std::string(97, ' ') + "12" + "3";
    EXPECT_EQ(kv::ParseNode(node).port, "12");
}

TEST(NodeText, AddrToIntAndIsPrivateAddress) {
    struct Case {
        const char* address;
        std::uint32_t value;
        bool isPrivate;
    } cases[] = {
        {"10.1.2.3", 0x0A010203u, true},
        {"10.0.0.0", 0x0A000000u, true},
        {"10.255.255.255", 0x0AFFFFFFu, true},
        {"11.0.0.0", 0x0B000000u, false},
        {"16.1.2.3", 0x10010203u, false},
        {"172.15.255.255", 0xAC0FFFFFu, false},
        {"172.16.0.0", 0xAC100000u, true},
        {"172.31.255.255", 0xAC1FFFFFu, true},
        {"172.32.0.1", 0xAC200001u, false},
        {"192.168.0.0", 0xC0A80000u, true},
        {"192.168.255.255", 0xC0A8FFFFu, true},
        {"192.169.0.1", 0xC0A90001u, false},
        {"127.0.0.1", 0x7F000001u, true},
        {"127.0.0.2", 0x7F000002u, false},
        {"127.1.0.0", 0x7F010000u, false},
        {"80.1.2.3", 0x50010203u, false},
        {" 10 . 1 .2. 3 ", 0x0A010203u, true},  // each part trimmed
        {"10.x.2.3", 0x0A000203u, true},        // a part that is no number counts 0
        {"10.1.2", 0u, false},                  // fewer than three dots
        {"", 0u, false},
        {"1.2.3.4.5", 0x01020300u, false},  // the rest after the third dot is "4.5"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv::AddrToInt(c.address), c.value) << c.address;
        EXPECT_EQ(kv::IsPrivateAddress(kv::AddrToInt(c.address)), c.isPrivate) << c.address;
    }
    // The flag names the kind asked for, private (true) or public (false). The result tells
    // whether the address is of that kind.
    EXPECT_TRUE(kv::IsOfNetworkKind("192.168.1.5", true));
    EXPECT_FALSE(kv::IsOfNetworkKind("192.168.1.5", false));
    EXPECT_TRUE(kv::IsOfNetworkKind("80.1.2.3", false));
    EXPECT_FALSE(kv::IsOfNetworkKind("80.1.2.3", true));
}

}  // namespace
