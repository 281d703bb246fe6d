// The mail exchange plugged into an installation: the discovery of ConnectionMethod 0, and the
// connection manager's dead peers lead to their address mails being deleted. The front ends
// (kvnetd, the desktop program) create one after Installation::Load and keep it for the
// installation's life:
//     kv::Installation inst(loop, clock, desktop, folder);
//     inst.Load();
//     kv::InstallationMail mail(inst);
//     inst.Start();
#pragma once

#include "discovery/uPopRun.h"

namespace kv {

class Installation;

class InstallationMail final : public MailHost {
  public:
    explicit InstallationMail(Installation& inst);
    // Unplugs the exchange from the installation.
    ~InstallationMail() override;
    InstallationMail(const InstallationMail&) = delete;
    InstallationMail& operator=(const InstallationMail&) = delete;

    const Settings& MailSettings() const override;
    void UpdatePeerList() override;

    TfPopRun& Exchange() { return run_; }

  private:
    Installation& inst_;
    TfPopRun run_;
};

}  // namespace kv
