// The three questions a session asks the access-rights store (core/uAccess.h implements it):
// whether a right is granted to a peer name, and the two passwords of a name.
#pragma once

#include <string>
#include <string_view>

namespace kv {

class RightsLookup {
  public:
    virtual ~RightsLookup() = default;

    // The password the peer must prove before its own entry applies; empty: none asked.
    [[nodiscard]] virtual std::string HisPswdOf(std::string_view name) = 0;
    // The password this PC proves when the peer asks for one.
    [[nodiscard]] virtual std::string MyPswdOf(std::string_view name) = 0;
    // The default entry's bit, or, when loggedIn, that of the peer's own entry if it has one;
    // false for an index outside 0..15 (the right numbers are in protocol/Peers.h).
    [[nodiscard]] virtual bool IsRightGranted(std::string_view name, bool loggedIn,
                                              int rightIndex) = 0;
};

}  // namespace kv
