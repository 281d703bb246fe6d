// What the own-address detection asks of the user: which of several candidate addresses to
// publish. The desktop interface (core/Desktop.h) extends it.
#pragma once

#include <string>
#include <vector>

namespace kv {

class AddressChooser {
  public:
    virtual ~AddressChooser() = default;

    // Lets the user choose the own address among several candidates (the dialog's caption
    // is "You have " + count + " IP addresses", its label "Choose an IP address to use:");
    // returns the index chosen, or -1 when cancelled or confirmed without a selection.
    // Headless front ends take the first.
    virtual int ChooseAddress(const std::vector<std::string>& candidates) {
        return candidates.empty() ? -1 : 0;
    }
};

}  // namespace kv
