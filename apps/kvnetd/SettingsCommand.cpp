/*
 * Loads the settings from the config file in the home folder, applies each assignment in order,
 * and writes the accepted keys only when none was refused. A secret key named without "=" is read
 * from standard input through ReadSecret instead. Show prints the resulting settings, marking
 * those not stored in the file, secrets that cannot be read and the keys still missing.
 */
#include "SettingsCommand.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "core/SettingsEdit.h"
#include "discovery/ForAllSettings.h"
#include "discovery/uIPConnect.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace kvnetd {

namespace {

// One line of standard input. On a terminal it asks for the value and does not echo it.
bool ReadSecret(const std::string& key, std::string& value) {
    termios old{};
    // Treated as a terminal only when standard input is one and its attributes can be read;
    // otherwise the line is read as it comes, for example from a pipe.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        std::fprintf(stderr, "%s: ", key.c_str());
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input that was typed but not yet read, before echo goes off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, value));
    if (terminal) {
        // The old attributes come back whether or not getline succeeded, so echo returns also at
        // end of input; the newline stands in for the Enter that was not echoed.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputc('\n', stderr);
    }
    // Drops the carriage return of a CRLF line: "abc\r" becomes "abc".
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return ok;
}

// The file is written through a temporary file (readable by its owner only when new) and so
// belongs to whoever wrote it. Written by root into a folder that belongs to another user (a
// service's folder), it goes to that folder's owner, who must go on reading and writing it.
void GiveToFolderOwner(const std::string& file, const std::string& folder) {
    if (geteuid() != 0) return;
    struct stat st {};
    // Nothing changes when the folder cannot be examined or already belongs to root.
    if (stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return;
    if (chown(file.c_str(), st.st_uid, st.st_gid) != 0) {
        std::fprintf(stderr, "kvnetd: cannot hand %s to the owner of its folder\n", file.c_str());
    }
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    // {"A", "B", "C"} gives "A, B, C"; an empty list gives "".
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

void Show(const kv::Settings& s, const std::string& configPath) {
    kv::IniFile file;
    file.Load(configPath);
    std::printf("# %s\n[Settings]\n", configPath.c_str());
    const std::vector<std::string> lines = kv::DescribeSettings(s);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Pairs line i of DescribeSettings with key i of SettingKeys(), so both must list the keys
        // in the same order; stored values themselves come from s, not from the file.
        const bool stored = file.HasKey(kv::kSectionSettings, kv::SettingKeys()[i]);
        std::printf("%s%s\n", lines[i].c_str(), stored ? "" : "    # default, not in the file");
    }
    for (const std::string& key : s.UnreadableSecrets())
        std::printf("# %s is not stored scrambled and cannot be read: set it again\n", key.c_str());
    const std::vector<std::string> missing = kv::MissingSettingKeys(s);
    if (missing.empty()) {
        std::printf("# complete\n");
    } else {
        std::printf("# not complete for ConnectionMethod=%d, still to set: %s\n",
                    s.ConnectionMethod, Joined(missing).c_str());
    }
}

}  // namespace

int RunSettingsCommand(const std::string& home, const std::vector<std::string>& assignments,
                       bool show) {
    const std::string folder = kv::AddSlash(home);
    const std::string configPath = folder + kv::kConfigFileName;
    kv::Settings s;
    std::string readError;
    if (!kv::LoadSettings(s, configPath, folder, kv::PingHostsFromEnvironment().size(),
                          kv::IPSitesFromEnvironment().size(), &readError)) {
        std::fprintf(stderr, "kvnetd: cannot read %s: %s\n", configPath.c_str(), readError.c_str());
        // A file that cannot be read ends the command before any assignment is tried.
        return 1;
    }

    std::vector<std::string> keys;
    bool refused = false;
    for (const std::string& assignment : assignments) {
        std::string error;
        std::string key;
        // Only a bare name of a secret key is read from standard input; any other bare name goes
        // to ApplySettingAssignment, which reports it.
        if (assignment.find('=') == std::string::npos && kv::IsSecretSetting(assignment)) {
            key = kv::CanonicalSettingKey(assignment);
            std::string value;
            error = ReadSecret(key, value) ? kv::ApplySetting(s, key, value)
                                           : "no value for " + key + " on standard input";
        } else {
            error = kv::ApplySettingAssignment(s, assignment, &key);
        }
        // Every assignment is tried even after a refusal, so all errors are reported in one run.
        if (!error.empty()) {
            std::fprintf(stderr, "kvnetd: %s\n", error.c_str());
            refused = true;
        } else {
            keys.push_back(key);
        }
    }
    // A single refusal means nothing is written, not even the accepted keys.
    if (refused) {
        std::fprintf(stderr, "kvnetd: nothing written to %s\n", configPath.c_str());
        return 1;
    }
    // With --show alone, keys stays empty and the file is left untouched.
    if (!keys.empty()) {
        if (!kv::WriteSettingKeys(s, configPath, keys)) {
            std::fprintf(stderr, "kvnetd: cannot write %s\n", configPath.c_str());
            return 1;
        }
        GiveToFolderOwner(configPath, folder);
        std::fprintf(stderr, "kvnetd: set %s in %s\n", Joined(keys).c_str(), configPath.c_str());
    }
    // Shows s after the assignments, so the new values appear as they were written.
    if (show) Show(s, configPath);
    return 0;
}

}  // namespace kvnetd
