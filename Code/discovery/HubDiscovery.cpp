#include "discovery/HubDiscovery.h"

#include "core/Installation.h"

namespace kv {

namespace {

constexpr int kHubMethod = 1;  // ConnectionMethod of the web hub

}  // namespace

HubDiscovery::HubDiscovery(Installation& inst)
    : inst_(inst),
      client_(std::make_unique<TfHubRun>(*this, inst.GetDesktop(), inst.Loop(), inst.GetClock(),
                                         HubSharedOf(inst.Runtime()))) {
    // A dead peer's adpo becomes the client's pending removal through the installation's
    // default for the hub method.
    inst_.SetDiscovery(kHubMethod, client_.get());
}

HubDiscovery::~HubDiscovery() {
    inst_.SetDiscovery(kHubMethod, nullptr);
}

std::string HubDiscovery::WebHub() const {
    return inst_.GetSettings().WebHub;
}

std::string HubDiscovery::MyPort() const {
    return inst_.GetSettings().MyPort;
}

void HubDiscovery::UpdatePeerList() {
    inst_.Peers().UpdatePeerList(inst_.Runtime().NodeList);
}

}  // namespace kv
