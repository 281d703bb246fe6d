/*
 * Builds test installations. FreePort finds a loopback port. TestInstallation writes kvnet.con
 * into its TempDir before Create loads an installation from that folder, with address detection
 * pointed only at 127.0.0.1.
 */
#include "support/TestInstallation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kvtest {

// Binds port 0 without listening, reads back the port the kernel chose and releases it. Throws
// instead of returning when no socket can be bound.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    close(fd);
    return ntohs(addr.sin_port);
}

TestInstallation::TestInstallation(kv::EventLoop& loop, const kv::Clock& clock,
                                   const std::string& name, int port, const std::string& settings)
    : loop_(loop), clock_(clock), name_(name), port_(port) {
    dir_.Write("kvnet.con",
               "[Settings]\nMyName=" + name + "\nMyPort=" + std::to_string(port) + "\n" + settings);
    Create();
}

void TestInstallation::Restart() {
    // The old installation is destroyed before the new one is created, so the two never exist at
    // once over the same folder and port.
    inst_.reset();
    Create();
}

void TestInstallation::Create() {
    kv::InstallationOptions options;
    options.localAddresses = std::vector<std::string>{"127.0.0.1"};
    options.pingHosts = {"127.0.0.1:9"};
    options.ipSites = {"http://127.0.0.1:9/"};
    inst_ = std::make_unique<kv::Installation>(loop_, clock_, desktop, dir_.str(), options);
    // The observer is attached only after a successful Load. Restart attaches the same rows
    // recorder again, so its events keep accumulating across restarts.
    if (!inst_->Load()) throw std::runtime_error("cipher self-test failed");
    inst_->Peers().SetObserver(&rows);
}

kv::TPeer* TestInstallation::FindByName(const std::string& name) {
    for (kv::TPeer* p : inst_->Peers().Peers())
        if (p->Name() == name) return p;
    return nullptr;
}

kv::TPeer* TestInstallation::FindByNode(const std::string& node) {
    for (kv::TPeer* p : inst_->Peers().Peers())
        if (p->Address() + ":" + p->Port() == node) return p;
    return nullptr;
}

}  // namespace kvtest
