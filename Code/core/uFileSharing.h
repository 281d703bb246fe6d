// The file sharing of one installation: its transfer task list and the file service (remote
// file-system service and transfers), plugged into the installation's per-peer tick (which
// starts each session's next waiting transfer, as does the end of a transfer) and its
// once-a-second task list refresh.
//
// Create it after the installation and destroy it before (it unplugs itself):
//     kv::Installation inst(...);
//     kv::FileSharing files(inst);
#pragma once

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

  private:
    Installation& inst_;
    TaskList tasks_;
    FileService service_;
    bool startPosted_ = false;  // a pass starting the next transfers is queued
    AliveGuard alive_;
};

}  // namespace kv
