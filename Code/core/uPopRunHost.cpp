/*
 * Plugs the mail exchange into an installation as discovery method 0: dead peers reported by the
 * installation go to the exchange's RemoveDeadPeer, and the runtime's node list is merged into the
 * peer list.
 */
#include "core/uPopRunHost.h"

#include "core/Installation.h"

namespace kv {

InstallationMail::InstallationMail(Installation& inst)
    : inst_(inst),
      run_(*this, inst.GetDesktop(), inst.Loop(), inst.GetClock(), MailSharedOf(inst.Runtime())) {
    inst_.SetDiscovery(0, &run_, [this](const std::string& address, const std::string& port) {
        run_.RemoveDeadPeer(address, port);
    });
}

InstallationMail::~InstallationMail() {
    // Run on destruction, so the installation no longer holds the exchange or its callback.
    inst_.SetDiscovery(0, nullptr);
}

const Settings& InstallationMail::MailSettings() const {
    return inst_.GetSettings();
}

void InstallationMail::UpdatePeerList() {
    inst_.Peers().UpdatePeerList(inst_.Runtime().NodeList);
}

}  // namespace kv
