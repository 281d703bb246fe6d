/*
 * Maps the first command-line argument to a start mode, a minimized flag and a title.
 */
#include "core/KVNet.h"

#include <cctype>

namespace kv {

StartChoice ChooseStartMode(const std::string& firstArgument) {
    std::string lower = firstArgument;
    // The cast keeps std::tolower defined for bytes above 127. "-auto" is then compared to the
    // unlowered text, so "-AUTO" starts unminimized.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "-install") return {StartMode::kInstall, false, "Korvanta Net Setup"};
    if (lower == "-uninstall") return {StartMode::kUninstall, false, "Uninstall Korvanta Net"};
    if (lower == "-douninstall") return {StartMode::kDoUninstall, false, "Korvanta Net"};
    return {StartMode::kNormal, firstArgument == "-auto", "Korvanta Net"};
}

}  // namespace kv
