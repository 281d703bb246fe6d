// Two installations that know nothing of each other meet through a hub server on 127.0.0.1,
// with the hub plugged in as their discovery, and the one that stops withdraws its adpo.
#include "core/HubDiscovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/HubProtocol.h"
#include "discovery/HubServer.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "support/TestInstallation.h"
#include "support/WaitFor.h"

namespace {

using kvtest::FreePort;
using kvtest::TestInstallation;
using kvtest::WaitFor;

bool ReadyWith(TestInstallation& inst, const std::string& name) {
    kv::TPeer* peer = inst.FindByName(name);
    return peer && peer->State() == kv::psReady;
}

TEST(HubDiscoveryTest, PeersMeetThroughTheHubAndTheStoppedOneIsWithdrawn) {
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    // The hub's periods are whole seconds of a real clock: the run takes a few seconds.
    kv::SystemClock clock;
    kv::HubServerOptions options;
    options.address = "127.0.0.1";
    options.port = "0";
    std::vector<std::string> hubLog;
    kv::HubServer server(*loop, options, [&](const std::string& line) { hubLog.push_back(line); });
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string settings =
        "ConnectionMethod=1\nIntranet=1\nWebHub=http://127.0.0.1:" + std::to_string(server.Port()) +
        kv::kHubPath + "\n";

    TestInstallation a(*loop, clock, "alice", FreePort(), settings);
    TestInstallation b(*loop, clock, "bob", FreePort(), settings);
    auto hubA = std::make_unique<kv::HubDiscovery>(*a);
    auto hubB = std::make_unique<kv::HubDiscovery>(*b);
    auto listed = [&] { return server.Nodes(); };

    // alice finds an empty hub and signs in; bob, started then, finds her there and calls.
    a->Start();
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return a->Runtime().SignedIn; }, 20'000))
        << testing::PrintToString(a.desktop.log);
    EXPECT_EQ(listed(), std::vector<std::string>{a.Adpo()});
    b->Start();
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return ReadyWith(a, "bob") && ReadyWith(b, "alice"); }, 20'000))
        << testing::PrintToString(b.desktop.log);
    EXPECT_TRUE(b.desktop.Logged("Add offline peer " + a.Adpo()));
    ASSERT_TRUE(WaitFor(
        *loop, [&] { return b->Runtime().SignedIn; }, 20'000));
    EXPECT_EQ(listed(), (std::vector<std::string>{a.Adpo(), b.Adpo()}));

    // bob signs out: his adpo leaves the hub, alice's stays.
    b->Close();
    EXPECT_TRUE(b.desktop.Logged("Adpo removed"));
    EXPECT_EQ(listed(), std::vector<std::string>{a.Adpo()});

    a->Close();
    EXPECT_TRUE(listed().empty());
    hubB.reset();
    hubA.reset();
    kvtest::RunFor(*loop, 50);
}

}  // namespace
