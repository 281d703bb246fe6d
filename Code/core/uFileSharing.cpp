#include "core/uFileSharing.h"

#include <algorithm>

#include "core/Installation.h"
#include "platform/EventLoop.h"
#include "protocol/ForAll.h"

namespace kv {

FileSharing::FileSharing(Installation& inst)
    : inst_(inst),
      service_(tasks_, [&inst] { return Trim(inst.GetSettings().MyFolder); }),
      store_(inst.ProgramFolder() + "kvnet.tasks") {
    // The tasks kept by the last run come back as waiting tasks, before the record of
    // temporary files is read: the parts they can resume from are kept, the others removed.
    TaskStore::Loaded kept = store_.Load();
    if (!kept.problem.empty()) inst_.GetDesktop().LogError(kept.problem);
    TaskStore::Restore(tasks_, kept.tasks);
    unadopted_ = kept.tasks.size();
    if (!kept.tasks.empty())
        inst_.GetDesktop().LogEvent("Tasks of the last run waiting again: " +
                                    std::to_string(kept.tasks.size()));
    service_.SetPartialRecord(inst.ProgramFolder() + "kvnet.part");
    inst_.SetFileService(&service_);
    inst_.SetPeerTick([this](TPeer& peer) { StartNext(peer); });
    inst_.SetTaskListRefresh([this] {
        tasks_.Refresh();
        SaveTasks();
        // Parts whose task was cancelled or cleared, or that are too old, go.
        service_.PruneParts();
    });
    // A session's next waiting transfer starts as soon as one ends, not at the next per-peer
    // tick: the end is reported inside the transfer's own processing, so the start pass runs
    // from the loop right after it, once for any number of ends.
    tasks_.SetEndedHook([this](TFileObj&) {
        if (startPosted_) return;
        startPosted_ = true;
        inst_.Loop().Post([this, alive = alive_.Watch()] {
            if (!alive.Alive()) return;
            startPosted_ = false;
            inst_.Peers().ForEachLastFirst([this](TPeer& peer) { StartNext(peer); });
        });
    });
}

FileSharing::~FileSharing() {
    alive_.Revoke();
    // The sessions outlive this object: they must not reach the service once it is gone.
    inst_.SetFileService(nullptr);
    inst_.SetPeerTick({});
    inst_.SetTaskListRefresh({});
    SaveTasks();
    // Transfers still running end with the program: what they received is kept to resume.
    service_.KeepPartsAtExit();
}

void FileSharing::StartNext(TPeer& peer) {
    if (unadopted_ > 0)
        unadopted_ -=
            std::min(unadopted_, static_cast<std::size_t>(TaskStore::Adopt(tasks_, peer)));
    service_.StartNextTransfer(peer);
}

void FileSharing::SaveTasks() {
    if (store_.Save(tasks_)) {
        saveFailed_ = false;
        return;
    }
    if (saveFailed_) return;
    saveFailed_ = true;
    inst_.GetDesktop().LogError("Tasks not saved: cannot write " + store_.Path());
}

}  // namespace kv
