// Plugs the web hub client into an installation: it becomes the controller's discovery for
// ConnectionMethod 1, dead peers become its pending removal, and the nodes of a scan are
// merged into the installation's peer list. Every front end that runs an Installation creates
// one beside it (after it, so that it goes first), and keeps it for the installation's life:
//     Installation inst(loop, clock, desktop, folder);
//     HubDiscovery hub(inst);
//     ... inst.Close(); (the sign-out runs through the hub client)
#pragma once

#include <string>

#include "discovery/uHubRun.h"

namespace kv {

class Installation;

class HubDiscovery final : public HubHost {
  public:
    explicit HubDiscovery(Installation& installation);
    // Detaches the hub client from the installation.
    ~HubDiscovery() override;
    HubDiscovery(const HubDiscovery&) = delete;
    HubDiscovery& operator=(const HubDiscovery&) = delete;

    TfHubRun& Client() { return client_; }

    // HubHost
    std::string WebHub() const override;
    std::string MyPort() const override;
    void UpdatePeerList() override;

  private:
    Installation& installation_;
    TfHubRun client_;
};

}  // namespace kv
