// kvnetd --set and --show: the settings of a headless peer written and shown without a text
// editor (see core/SettingsEdit.h for the rules of the values).
#pragma once

#include <string>
#include <vector>

namespace kvnetd {

// Applies every "KEY=VALUE" of assignments to the kvnet.con in home, then shows the settings
// when show is set (assignments may be empty then). A secret key named without "=" ("MyKey")
// is read from standard input, without echo on a terminal, so it does not appear in the
// process list. Messages go to standard error, the shown settings to standard output.
// Returns the exit code: 0 on success, 1 when a value is refused or the file cannot be written
// (nothing is written then).
int RunSettingsCommand(const std::string& home, const std::vector<std::string>& assignments,
                       bool show);

}  // namespace kvnetd
