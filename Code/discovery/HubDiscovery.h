// The web hub as an installation's address discovery: a hub client (TfHubRun) whose host is
// the installation (hub URL and own port from its settings, node lists merged into its peer
// list), plugged in as the discovery of ConnectionMethod 1. Dead peers are withdrawn from the
// hub through it.
//
//     Installation inst(loop, clock, desktop, folder);
//     inst.Load();
//     HubDiscovery hub(inst);   // destroyed before the installation
//     inst.Start();
#pragma once

#include <memory>
#include <string>

#include "discovery/uHubRun.h"

namespace kv {

class Installation;

class HubDiscovery final : public HubHost {
  public:
    // Plugs the hub client into inst; inst must outlive this object.
    explicit HubDiscovery(Installation& inst);
    // Unplugs it again.
    ~HubDiscovery() override;
    HubDiscovery(const HubDiscovery&) = delete;
    HubDiscovery& operator=(const HubDiscovery&) = delete;

    [[nodiscard]] TfHubRun& Client() { return *client_; }

    // ---- HubHost ----
    std::string WebHub() const override;
    std::string MyPort() const override;
    void UpdatePeerList() override;

  private:
    Installation& inst_;
    std::unique_ptr<TfHubRun> client_;
};

}  // namespace kv
