// Tells a callback whether the object that queued it still exists. An object that hands
// callbacks to the event loop (or calls out to code that may destroy it) keeps one guard as a
// member; each callback captures a Token from Watch() and checks Alive() before it touches
// the object. The owner calls Revoke() first thing in its destructor, so that nothing started
// while it is being torn down reaches it either; destroying the guard revokes it as well.
#pragma once

#include <memory>

namespace kv {

class AliveGuard {
  public:
    class Token {
      public:
        Token() = default;
        // True while the guard exists and has not been revoked.
        [[nodiscard]] bool Alive() const {
            const std::shared_ptr<bool> flag = flag_.lock();
            return flag && *flag;
        }

      private:
        friend class AliveGuard;
        explicit Token(std::weak_ptr<bool> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<bool> flag_;
    };

    AliveGuard() = default;
    ~AliveGuard() { Revoke(); }
    AliveGuard(const AliveGuard&) = delete;
    AliveGuard& operator=(const AliveGuard&) = delete;

    [[nodiscard]] Token Watch() const { return Token(flag_); }
    // From now on every token says the object is gone.
    void Revoke() { *flag_ = false; }

  private:
    std::shared_ptr<bool> flag_ = std::make_shared<bool>(true);
};

}  // namespace kv
