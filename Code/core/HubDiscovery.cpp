/*
 * Plugs the hub client into the installation as the discovery for ConnectionMethod 1 for as long
 * as this object lives. It answers the client's questions from the installation's settings and
 * runtime state.
 */
#include "core/HubDiscovery.h"

#include "core/Installation.h"

namespace kv {

namespace {
constexpr int kHubMethod = 1;  // ConnectionMethod of the web hub
}

HubDiscovery::HubDiscovery(Installation& installation)
    : installation_(installation),
      client_(*this, installation.GetDesktop(), installation.Loop(), installation.GetClock(),
              HubSharedOf(installation.Runtime())) {
    // Installation::ForgetDeadPeer then hands dead peers to this lambda instead of setting
    // AdpoToRemove itself.
    installation_.SetDiscovery(kHubMethod, &client_,
                               [this](const std::string& address, const std::string& port) {
                                   client_.RemoveDeadPeer(address, port);
                               });
}

HubDiscovery::~HubDiscovery() {
    // This drops the client pointer and the lambda holding this, before client_ is destroyed.
    installation_.SetDiscovery(kHubMethod, nullptr);
}

std::string HubDiscovery::WebHub() const {
    return installation_.GetSettings().WebHub;
}

std::string HubDiscovery::MyPort() const {
    return installation_.GetSettings().MyPort;
}

void HubDiscovery::UpdatePeerList() {
    installation_.Peers().UpdatePeerList(installation_.Runtime().NodeList);
}

}  // namespace kv
