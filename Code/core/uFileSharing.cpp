#include "core/uFileSharing.h"

#include "core/Installation.h"
#include "platform/EventLoop.h"
#include "protocol/ForAll.h"

namespace kv {

FileSharing::FileSharing(Installation& inst)
    : inst_(inst), service_(tasks_, [&inst] { return Trim(inst.GetSettings().MyFolder); }) {
    // Temporary files of transfers that a killed run left behind are removed.
    service_.SetPartialRecord(inst.ProgramFolder() + "kvnet.part");
    inst_.SetFileService(&service_);
    inst_.SetPeerTick([this](TPeer& peer) { service_.StartNextTransfer(peer); });
    inst_.SetTaskListRefresh([this] { tasks_.Refresh(); });
    // A session's next waiting transfer starts as soon as one ends, not at the next per-peer
    // tick: the end is reported inside the transfer's own processing, so the start pass runs
    // from the loop right after it, once for any number of ends.
    tasks_.SetEndedHook([this](TFileObj&) {
        if (startPosted_) return;
        startPosted_ = true;
        inst_.Loop().Post([this, alive = alive_.Watch()] {
            if (!alive.Alive()) return;
            startPosted_ = false;
            inst_.Peers().ForEachLastFirst(
                [this](TPeer& peer) { service_.StartNextTransfer(peer); });
        });
    });
}

FileSharing::~FileSharing() {
    alive_.Revoke();
    // The sessions outlive this object: they must not reach the service once it is gone.
    inst_.SetFileService(nullptr);
    inst_.SetPeerTick({});
    inst_.SetTaskListRefresh({});
}

}  // namespace kv
