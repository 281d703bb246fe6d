#include "core/uFileSharing.h"

#include "core/Installation.h"
#include "protocol/ForAll.h"

namespace kv {

FileSharing::FileSharing(Installation& inst)
    : inst_(inst), service_(tasks_, [&inst] { return Trim(inst.GetSettings().MyFolder); }) {
    // Temporary files of transfers that a killed run left behind are removed.
    service_.SetPartialRecord(inst.ProgramFolder() + "kvnet.part");
    inst_.SetFileService(&service_);
    inst_.SetPeerTick([this](TPeer& peer) { service_.StartNextTransfer(peer); });
    inst_.SetTaskListRefresh([this] { tasks_.Refresh(); });
}

FileSharing::~FileSharing() {
    // The sessions outlive this object: they must not reach the service once it is gone.
    inst_.SetFileService(nullptr);
    inst_.SetPeerTick({});
    inst_.SetTaskListRefresh({});
}

}  // namespace kv
