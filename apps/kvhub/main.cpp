// kvhub: a hub server for a circle of peers that hosts its own hub.
//
//   kvhub [--listen ADDR:PORT] [--state FILE | --no-state]
//
// Answers GET /hub/kvhub.php with act=add, remove, scan, port and address, keeps the list of
// registered adpos in the state file across restarts, and logs one line per request to
// standard output. SIGTERM and SIGINT end it cleanly (exit code 0).
#include <sys/resource.h>

#include <signal.h>
#include <algorithm>

#include <cstdio>
#include <ctime>
#include <string>

#include "discovery/HubServer.h"
#include "platform/EventLoop.h"
#include "platform/SignalWatch.h"

namespace {

constexpr const char* kUsage =
    "usage: kvhub [--listen ADDR:PORT] [--state FILE | --no-state]\n"
    "  --listen ADDR:PORT  dotted local address and port to listen on (default 0.0.0.0:8080)\n"
    "  --state FILE        file that keeps the registered adpos (default ./kvhub.nodes)\n"
    "  --no-state          keep the list in memory only\n";

void LogLine(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::printf("%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Room for every connection the server takes at once (the common soft limit of 1024
    // descriptors would be reached first).
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096 &&
        files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    kv::HubServerOptions options;
    options.address = "0.0.0.0";
    options.port = "8080";
    options.stateFile = "kvhub.nodes";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--listen" && i + 1 < argc) {
            std::string value = argv[++i];
            auto colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
                std::fprintf(stderr, "kvhub: --listen needs ADDR:PORT, got \"%s\"\n",
                             value.c_str());
                return 2;
            }
            options.address = value.substr(0, colon);
            options.port = value.substr(colon + 1);
        } else if (arg == "--state" && i + 1 < argc) {
            options.stateFile = argv[++i];
            if (options.stateFile.empty()) {
                std::fprintf(stderr, "kvhub: --state needs a file name\n");
                return 2;
            }
        } else if (arg == "--no-state") {
            options.stateFile.clear();
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kvhub: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }

    signal(SIGPIPE, SIG_IGN);

    auto loop = kv::MakeEventLoop();
    // SIGTERM and SIGINT arrive through the loop, so the server ends between two events,
    // never inside one.
    int stopSignal = 0;
    kv::SignalWatch signals(*loop, [&](int signo) {
        stopSignal = signo;
        loop->Quit(0);
    });
    if (!signals.Ok()) {
        std::perror("kvhub: signalfd");
        return 1;
    }
    kv::HubServer server(*loop, options, LogLine);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "kvhub: %s\n", error.c_str());
        return 1;
    }
    LogLine("kvhub listening on " + options.address + ":" + std::to_string(server.Port()) + ", " +
            std::to_string(server.Nodes().size()) + " node(s), state " +
            (options.stateFile.empty() ? std::string("in memory only") : options.stateFile));
    loop->Run();
    server.Stop();
    LogLine(std::string("kvhub stopped by ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
    return 0;
}
