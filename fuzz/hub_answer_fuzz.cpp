// Node lists from outside: a hub's answer (the tagged fields and the "nodes" lines a scan
// reads) and the HaveNodeList command of a peer, dispatched by a session of a real
// installation (in a temporary folder, signed in) that merges the list into its peer list.
// Besides not crashing: every node taken is an adpo within the line bound, a list brings at
// most kMaxHubNodes nodes, and the peer list stays bounded however many lists arrive.
#include <memory>
#include <string>

#include "FuzzChunks.h"
#include "core/Installation.h"
#include "discovery/HubProtocol.h"
#include "discovery/uHubRun.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "protocol/ForAll.h"
#include "protocol/PeersEnvelope.h"
#include "support/TestInstallation.h"

namespace {

struct World {
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::FakeClock clock;
    kvtest::TestInstallation inst{*loop, clock, "fuzz", 6610};
};

World& Shared() {
    static World world;
    return world;
}

void CheckNodes(const std::vector<std::string>& nodes, const char* what) {
    kvfuzz::Check(nodes.size() <= kv::kMaxHubNodes, what);
    for (const auto& node : nodes)
        kvfuzz::Check(node.size() <= kv::kMaxHubLine && kv::IsAdpo(node), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kvfuzz::Check;
    const std::string_view text = kvfuzz::AsText(data, size);

    // The hub's answer, as the scan handler reads it.
    (void)kv::TaggedField("status", text);
    (void)kv::TaggedField("address", text);
    std::size_t ignored = 0;
    CheckNodes(kv::SplitHubNodes(kv::TaggedField("nodes", text), &ignored),
               "hub nodes are bounded adpos");

    // The same text as a peer's node list, twice (a second list must not grow the list
    // beyond its bound either).
    World& w = Shared();
    kv::Installation& inst = *w.inst;
    inst.Runtime().SignedIn = true;
    {
        kv::TPeer peer(inst, "10.0.0.9", "", kv::psReady);
        peer.Dispatch(kv::cmd::HaveNodeList, kv::TextData(text));
        CheckNodes(inst.Runtime().NodeList, "a peer's nodes are bounded adpos");
        std::string shifted(text);
        for (char& c : shifted)
            if (c >= '0' && c < '9') ++c;
        peer.Dispatch(kv::cmd::HaveNodeList, kv::TextData(shifted));
        CheckNodes(inst.Runtime().NodeList, "a peer's nodes are bounded adpos");
    }
    Check(inst.Peers().Count() <= kv::kMaxHubNodes, "the peer list stays bounded");
    for (const kv::TPeer* p : inst.Peers().Peers())
        Check(kv::IsAdpo(p->Address() + ":" + p->Port()), "listed peers have an adpo");
    inst.DropAllPeers();
    w.loop->ProcessEvents(0);
    // What the recorders kept would otherwise grow with every input.
    w.inst.desktop = kvtest::RecordingDesktop{};
    w.inst.rows.events.clear();
    return 0;
}
