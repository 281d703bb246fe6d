// What the file-transfer service needs from the store of transfers (the task list,
// core/uTask.h, implements it): queue a new transfer, take a session's next waiting one, and
// find one by its serial number, and go through all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

struct TFileObj;
class TPeer;

class TransferQueue {
  public:
    virtual ~TransferQueue() = default;

    // Takes the transfer, gives it the next serial number and lists it (the task window shows
    // it); shownSize < 0 leaves its size empty until the first refresh. The reference stays
    // valid while it is listed.
    virtual TFileObj& Add(std::unique_ptr<TFileObj> task, std::int64_t shownSize) = 0;
    // The first transfer from the top that belongs to the session and is waiting; none if none.
    [[nodiscard]] virtual TFileObj* NextWaiting(const TPeer& peer) const = 0;
    // The listed transfer with this serial number; none once it has been removed.
    [[nodiscard]] virtual TFileObj* Find(std::uint64_t serial) const = 0;
    // Every listed transfer, from the top.
    virtual void ForEachTransfer(const std::function<void(TFileObj&)>& f) const = 0;
};

}  // namespace kv
