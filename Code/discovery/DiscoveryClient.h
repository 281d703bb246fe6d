// What the main controller needs from an address-discovery method (the hub client and the
// mail exchange): the once-a-second tick and the withdrawal of the own published address.
#pragma once

namespace kv {

class DiscoveryClient {
  public:
    virtual ~DiscoveryClient() = default;

    // The discovery tick, once a second from the main timer, also while the sign-out wait
    // runs (that is how a pending withdrawal completes).
    virtual void Tick() = 0;

    // Starts withdrawing the own published address. Hub: LastRemoveTime = 0 and AdpoToRemove =
    // MyListedAdpo, then one Tick. Mail: UidlToDelete = MyMailUidl, then one Tick. Returns false
    // (and does nothing) when there is nothing to withdraw (MyListedAdpo or MyMailUidl empty);
    // the controller then does not wait.
    virtual bool BeginSignOut() = 0;

    // Polled by the sign-out wait: true once the withdrawal is over. Hub: AdpoToRemove is empty
    // or the last request failed. Mail: the mail client is idle and UidlToDelete is empty.
    virtual bool SignOutDone() const = 0;

    // Called after the wait (finished or skipped): forgets the withdrawn address (clears
    // MyListedAdpo or MyMailUidl).
    virtual void EndSignOut() = 0;
};

}  // namespace kv
