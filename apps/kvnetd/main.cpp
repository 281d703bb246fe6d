// kvnetd: the headless peer. The same engine as the desktop program, without windows: every
// event is a log line on standard output, chats and alerts are accepted as the access rights
// allow and logged, and SIGINT/SIGTERM sign out and save before the program ends.
//
//   kvnetd [--home DIR] [--peer ADDR:PORT]...
//   kvnetd [--home DIR] --set KEY=VALUE... | --show      (write or show kvnet.con, then end)
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "HeadlessDesktop.h"
#include "SettingsCommand.h"
#include "core/HubDiscovery.h"
#include "core/Installation.h"
#include "core/SettingsEdit.h"
#include "core/uFileSharing.h"
#include "core/uPopRunHost.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "platform/SignalWatch.h"

namespace {

constexpr const char* kUsage =
    "usage: kvnetd [--home DIR] [--peer ADDR:PORT]...\n"
    "       kvnetd [--home DIR] [--set KEY=VALUE...] [--show]\n"
    "  --home DIR        folder of kvnet.con and kvnet.usr (default: the program folder,\n"
    "                    or $KVNET_HOME)\n"
    "  --peer ADDR:PORT  a peer to call, also without address discovery (repeatable)\n"
    "  --set KEY=VALUE.. write these [Settings] keys into kvnet.con and end; MyKey, PopPswd,\n"
    "                    SmtpPswd named without =VALUE are read from standard input\n"
    "  --show            show the settings (secrets as (set)) and what is missing, and end\n";

struct Options {
    std::string home;
    std::vector<std::string> peers;
    std::vector<std::string> assignments;  // of --set
    bool set = false;
    bool show = false;
};

// False (with a message) for arguments it does not understand.
bool ParseArgs(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if ((arg == "--home" || arg == "--peer") && i + 1 < argc) {
            (arg == "--home" ? options.home : options.peers.emplace_back()) = argv[++i];
            continue;
        }
        if (arg == "--show") {
            options.show = true;
            continue;
        }
        // --set takes every following argument up to the next option.
        if (arg == "--set" && i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
            options.set = true;
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                options.assignments.emplace_back(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "kvnetd: unknown or incomplete argument '%s'\n", arg.c_str());
        return false;
    }
    return true;
}

// The keys of kvnet.con that the completeness rule still misses.
std::vector<std::string> SettingsAdvice(const kv::Installation& inst) {
    const kv::Settings& s = inst.GetSettings();
    std::string keys;
    for (const std::string& key : kv::MissingSettingKeys(s)) {
        keys += (keys.empty() ? "" : ", ") + key;
    }
    return {
        "Set in section [Settings] of " + inst.ConfigPath() + ": " + keys +
            " (ConnectionMethod is " + std::to_string(s.ConnectionMethod) + ")",
        "ConnectionMethod=1 uses the web hub (WebHub), 0 the shared mailbox (MailAddr, PopHost, "
        "PopPort, PopPswd, SmtpHost, SmtpUser, SmtpPort), 2 no discovery: only the --peer "
        "addresses are called",
        "kvnetd --home " + inst.ProgramFolder() +
            " --set KEY=VALUE... writes them (passwords scrambled); then restart kvnetd."};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!ParseArgs(argc, argv, options, help)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if ((options.set || options.show) && !options.peers.empty()) {
        std::fputs("kvnetd: --set and --show do not start the peer; --peer has no use here\n",
                   stderr);
        return 1;
    }
    std::string home = options.home;
    if (home.empty()) {
        home = kv::ProgramFolder();
    } else if (!options.show || options.set) {  // showing alone creates nothing
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
        if (!std::filesystem::is_directory(home)) {
            std::fprintf(stderr, "kvnetd: cannot use the folder '%s'\n", home.c_str());
            return options.set ? 1 : 2;
        }
    }

    if (options.set || options.show) {
        return kvnetd::RunSettingsCommand(home, options.assignments, options.show);
    }

    // A peer that closes while data is on its way must not end the program.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::SystemClock clock;
    kvnetd::HeadlessDesktop desktop(stdout);

    kv::Installation inst(*loop, clock, desktop, home);
    kv::FileSharing files(inst);  // browsing, file management and transfers for the peers
    bool stopping = false;
    kv::SignalWatch signals(*loop, [&](int signo) {
        if (stopping) {
            desktop.SkipSignOut();  // a second request does not wait for the sign-out
            return;
        }
        stopping = true;
        desktop.LogEvent(std::string("Stopping on ") + (signo == SIGINT ? "SIGINT" : "SIGTERM"));
        // Out of the signal watch's callback: the sign-out wait runs the loop itself.
        loop->Post([&] {
            inst.Close();
            inst.SaveAtShutdown();  // a failure is logged by the installation
            desktop.LogEvent("Stopped");
            loop->Quit(0);
        });
    });
    if (!signals.Ok()) desktop.LogError("Cannot watch SIGINT and SIGTERM");

    if (!inst.Load()) {
        desktop.ErrorBox("Damaged encryption module!");
        return 1;
    }
    // A peer without its own settings would announce defaults and overwrite nothing useful:
    // it stops with the reason, which Load has logged.
    if (!inst.UnreadableFiles().empty()) return 1;
    desktop.SetSettingsAdvice([&inst] { return SettingsAdvice(inst); });
    inst.Peers().SetObserver(&desktop);
    inst.SetSeedNodes(options.peers);
    kv::InstallationMail mail(inst);  // ConnectionMethod 0: the shared mailbox
    kv::HubDiscovery hub(inst);       // ConnectionMethod 1: the web hub
    desktop.LogEvent("Korvanta Net headless peer in " + inst.ProgramFolder() + ", sharing " +
                     inst.GetSettings().MyFolder);
    inst.Start();
    return loop->Run();
}
