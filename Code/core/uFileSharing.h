// The file sharing of one installation: its transfer task list and the file service (remote
// file-system service and transfers), plugged into the installation's per-peer tick (which
// starts each session's next waiting transfer, as does the end of a transfer) and its
// once-a-second task list refresh.
//
// The transfers this side started that wait or were interrupted are kept in "kvnet.tasks"
// beside kvnet.con (core/TaskStore.h): written whenever they change (checked with the
// refresh) and at the end, and listed again as waiting at the next start. The parts of
// interrupted transfers that can still be resumed are kept with them ("kvnet.part").
//
// Create it after the installation and destroy it before (it unplugs itself):
//     kv::Installation inst(...);
//     kv::FileSharing files(inst);
#pragma once

#include "core/TaskStore.h"
#include "core/uTask.h"
#include "platform/AliveGuard.h"
#include "protocol/PeersTransfer.h"

namespace kv {

class Installation;

class FileSharing {
  public:
    explicit FileSharing(Installation& inst);
    ~FileSharing();
    FileSharing(const FileSharing&) = delete;
    FileSharing& operator=(const FileSharing&) = delete;

    [[nodiscard]] TaskList& Tasks() { return tasks_; }
    [[nodiscard]] FileService& Service() { return service_; }
    // Writes the tasks to keep when they changed (the refresh does this once a second).
    void SaveTasks();

  private:
    // Restored tasks go to the session of their peer, then its next transfer starts.
    void StartNext(TPeer& peer);

    Installation& inst_;
    TaskList tasks_;
    FileService service_;
    TaskStore store_;
    bool saveFailed_ = false;   // the last save failed (and was reported)
    bool startPosted_ = false;  // a pass starting the next transfers is queued
    // Restored tasks not yet given to a session: the list is searched for them only while
    // there may be some.
    std::size_t unadopted_ = 0;
    AliveGuard alive_;
};

}  // namespace kv
