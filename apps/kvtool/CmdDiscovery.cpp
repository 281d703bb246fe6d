// kvtool discovery commands: the own-address detection run once with the settings of a home.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Commands.h"
#include "core/Desktop.h"
#include "discovery/ForAllSettings.h"
#include "discovery/RuntimeState.h"
#include "discovery/uIPConnect.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/LocalHost.h"
#include "platform/Paths.h"

namespace kvtool {

namespace {

// Shared by every usage-error path of CmdMyIP.
constexpr const char* kMyIPUsage = "myip [--home DIR] [--timeout SECONDS]";

// Detection over loaded settings; the rotated indexes stay in memory (the file is not
// written by a diagnostic run). Log lines go to standard error.
class SettingsHost final : public kv::IPConnectHost {
  public:
    // Holds a reference, not a copy, so the rotated PingIndex and IPSiteIndex land in the caller's
    // Settings. Those settings must outlive the host, and CmdMyIP declares them before it.
    explicit SettingsHost(kv::Settings& settings) : s_(settings) {}
    bool Intranet() const override { return s_.Intranet; }
    int ConnectionMethod() const override { return s_.ConnectionMethod; }
    std::string WebHub() const override { return s_.WebHub; }
    int PingIndex() const override { return s_.PingIndex; }
    void SetPingIndex(int index) override { s_.PingIndex = index; }
    int IPSiteIndex() const override { return s_.IPSiteIndex; }
    void SetIPSiteIndex(int index) override { s_.IPSiteIndex = index; }
    std::vector<std::string> LocalAddresses() override { return kv::LocalAddresses(); }
    void LogEvent(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

  private:
    kv::Settings& s_;
};

}  // namespace

int CmdMyIP(const Args& args) {
    std::string home;
    // The default wait is 60 seconds; -1 marks a usage error.
    long timeout = 60;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size()) {
            // AddSlash lets kConfigFileName be appended directly when the settings are loaded.
            home = kv::AddSlash(args[++i]);
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            char* end = nullptr;
            timeout = std::strtol(args[++i].c_str(), &end, 10);
            // strtol must use the whole text and give a positive number. "10s" and "0" are
            // refused, and so is an empty value, which reads as 0.
            if (*end != '\0' || timeout <= 0) timeout = -1;
        } else {
            // Any other argument is a usage error, including --home or --timeout with no value
            // after it.
            timeout = -1;
        }
        if (timeout < 0) {
            std::fprintf(stderr, "usage: kvtool %s\n", kMyIPUsage);
            return 2;
        }
    }
    if (home.empty()) home = kv::ProgramFolder();

    const std::vector<std::string> pingHosts = kv::PingHostsFromEnvironment();
    const std::vector<std::string> ipSites = kv::IPSitesFromEnvironment();
    kv::Settings settings;
    // The sizes of the environment lists go to LoadSettings along with the file and home folder. A
    // failed load ends with exit 1.
    if (!kv::LoadSettings(settings, home + kv::kConfigFileName, home, pingHosts.size(),
                          ipSites.size())) {
        std::fprintf(stderr, "kvtool: cannot read %s%s\n", home.c_str(), kv::kConfigFileName);
        return 1;
    }

    SettingsHost host(settings);
    kv::Desktop desktop;  // headless: the first of several candidates is taken
    std::unique_ptr<kv::EventLoop> loop = kv::MakeEventLoop();
    kv::SystemClock clock;
    kv::RuntimeState runtime;
    // The detection keeps references to host, desktop, loop and runtime, all declared above it so
    // they outlive it.
    kv::IPConnect detection(host, desktop, *loop, runtime, pingHosts, ipSites);

    // Example: a 60-second timeout puts the deadline 60000 ms after the current tick.
    const std::int64_t deadline = clock.TickMs() + timeout * 1000;
    std::int64_t lastSecond = -1;
    while (clock.TickMs() < deadline) {
        // runtime.Seconds is refreshed on every pass so the detection sees the current second.
        runtime.Seconds = clock.Seconds();
        if (runtime.Seconds != lastSecond) {  // the detection tick, once a second
            lastSecond = runtime.Seconds;
            // Tick runs only when the second changes, however often ProcessEvents returns. The
            // address counts as found once runtime.MyIP is non-empty after a tick.
            detection.Tick();
            if (!runtime.MyIP.empty()) {
                WriteStdout(runtime.MyIP + "\n");
                return 0;
            }
        }
        // Handles pending events (argument 100) between clock checks, so network replies reach the
        // detection.
        loop->ProcessEvents(100);
    }
    // On timeout, runtime.Online tells whether a connection was seen at all.
    std::fprintf(stderr, "kvtool: no address found (%s)\n",
                 runtime.Online ? "connected" : "no connection detected");
    return 1;
}

}  // namespace kvtool
