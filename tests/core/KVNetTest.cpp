/*
 * Checks how the first command-line argument picks the start mode, whether to start minimized, and
 * the window title. The switches for install and uninstall are accepted in any letter case, but
 * only as the whole argument. "-auto" minimizes only when written in lower case. Padding, an empty
 * argument or unknown text falls back to the normal mode with the plain title.
 */
#include "core/KVNet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kv::StartMode;

TEST(StartModeTest, FirstArgumentSelectsTheMode) {
    struct Case {
        const char* argument;
        StartMode mode;
        bool minimized;
        const char* title;
    } cases[] = {
        {"", StartMode::kNormal, false, "Korvanta Net"},
        {"   ", StartMode::kNormal, false, "Korvanta Net"},
        {"-install", StartMode::kInstall, false, "Korvanta Net Setup"},
        {"-INSTALL", StartMode::kInstall, false, "Korvanta Net Setup"},
        {" -install", StartMode::kNormal, false, "Korvanta Net"},
        {"-install ", StartMode::kNormal, false, "Korvanta Net"},
        {"-UnInstall", StartMode::kUninstall, false, "Uninstall Korvanta Net"},
        {"-douninstall", StartMode::kDoUninstall, false, "Korvanta Net"},
        {"-auto", StartMode::kNormal, true, "Korvanta Net"},
        {"-AUTO", StartMode::kNormal, false, "Korvanta Net"},
        {"-auto ", StartMode::kNormal, false, "Korvanta Net"},
        {"somefile", StartMode::kNormal, false, "Korvanta Net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.argument + "'");
        // The same argument gives the mode, the minimized flag and the title together in one
        // returned choice.
        const kv::StartChoice choice = kv::ChooseStartMode(c.argument);
        EXPECT_EQ(choice.mode, c.mode);
        EXPECT_EQ(choice.minimized, c.minimized);
        EXPECT_STREQ(choice.title, c.title);
    }
}

}  // namespace
