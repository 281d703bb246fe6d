// The program entry's decisions, apart from any window: which of the four modes the first
// command-line argument selects, whether the main window starts minimized, and the titles.
#pragma once

#include <string>

namespace kv {

enum class StartMode {
    kNormal,       // the main window and the peer
    kInstall,      // "-install": the installer, then the program ends
    kUninstall,    // "-uninstall": confirm, then the first uninstall stage
    kDoUninstall,  // "-douninstall": the second uninstall stage
};

struct StartChoice {
    StartMode mode = StartMode::kNormal;
    bool minimized = false;  // started by the autostart entry ("-auto")
    const char* title = "";  // application title
};

// The first argument ("" when there is none) decides. The three installer switches compare
// after lower-casing (not trimmed: a leading blank gives a normal start); "-auto" compares
// exactly and only starts the normal program minimized.
StartChoice ChooseStartMode(const std::string& firstArgument);

// The confirmation asked before uninstalling (question icon, Yes and No; anything but Yes
// ends the program).
inline constexpr const char* kUninstallQuestion =
    "You are about to uninstall Korvanta Net!\n\nAre you sure you want to continue?";

}  // namespace kv
