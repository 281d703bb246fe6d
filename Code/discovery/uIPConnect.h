// Internet connection and own-address detection. Keeps RuntimeState::Online and
// RuntimeState::MyIP up to date, in one of two modes chosen by the Intranet setting:
//  - Intranet: the own address is one of the machine's private addresses; online as soon as
//    there is one.
//  - Whole Internet: a HEAD request to a probe host (PingHosts) tells whether the Internet can
//    be reached; the public address is one of the machine's own public addresses, else the
//    hub's "act=address" answer (hub method only), else the text of an address page (IPSites).
// Several candidate addresses are offered to the user (AddressChooser::ChooseAddress).
//
// The main controller calls Tick once a second while working online with complete settings
// and no peer "Ready". A detection pass runs at most every 10 seconds (RuntimeState::
// LastCheckTime; 0 forces one). The probe is asynchronous: its outcome is applied at the
// next tick. The address requests are blocking GETs that keep processing events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/RuntimeState.h"

namespace kv {

class AddressChooser;
class EventLoop;

// What detection needs from its installation (settings and the machine's addresses). Its
// Intranet, ConnectionMethod and LogEvent have the signatures of ControllerHost's, so one
// installation class can implement both with one override each.
class IPConnectHost {
  public:
    virtual ~IPConnectHost() = default;
    virtual bool Intranet() const = 0;
    virtual int ConnectionMethod() const = 0;  // 1 = hub: the hub is asked for the address
    virtual std::string WebHub() const = 0;
    // [Last] PingIndex / IPSiteIndex (saved with the settings).
    virtual int PingIndex() const = 0;
    virtual void SetPingIndex(int index) = 0;
    virtual int IPSiteIndex() const = 0;
    virtual void SetIPSiteIndex(int index) = 0;
    // The machine's own IPv4 addresses: kv::LocalAddresses() of platform/LocalHost.h
    // (which honours KVNET_LOCAL_ADDRESSES).
    virtual std::vector<std::string> LocalAddresses() = 0;
    virtual void LogEvent(const std::string& text) = 0;
};

// The built-in probe hosts and address pages (three each), or the comma lists of
// KVNET_PING_HOSTS / KVNET_IP_SITES when set and not empty.
std::vector<std::string> PingHostsFromEnvironment();
std::vector<std::string> IPSitesFromEnvironment();
// Splits a comma list, trimming blanks and dropping empty items.
std::vector<std::string> SplitCommaList(const std::string& text);

// Address shape test for addresses read from the web: three points; the parts before the
// first, second and third point and everything after the third are each 1 to 3 characters.
bool AddressShapeOk(const std::string& text);
// Scans an address page: the first run of digits and points, ended by another character,
// that passes the shape test; "" when none (a run still open at the end is not tested).
std::string ScanPageForAddress(const std::string& body);

class IPConnect {
  public:
    // A probe without an answer after this many seconds is given up: it counts as failed and
    // the next probe goes to the next host.
    static constexpr std::int64_t kProbeLimitSeconds = 30;

    // The lists are normally PingHostsFromEnvironment() and IPSitesFromEnvironment(); an empty
    // list is replaced by those. Both indexes kept by the host are brought back into range
    // when they are out of it.
    IPConnect(IPConnectHost& host, AddressChooser& chooser, EventLoop& loop, RuntimeState& runtime,
              std::vector<std::string> pingHosts, std::vector<std::string> ipSites);
    ~IPConnect();
    IPConnect(const IPConnect&) = delete;
    IPConnect& operator=(const IPConnect&) = delete;

    // The detection tick (once a second from the main controller).
    void Tick();

    // Outcome of the last probe (or, in Intranet mode, whether MyIP is known); applied to
    // Online at the next tick.
    bool ProbeResult() const { return probeResult_; }
    // True while the address chooser is open (ticks do nothing then).
    bool ChooserShown() const { return chooserShown_; }
    bool ProbeBusy() const;
    bool AddressClientBusy() const;

    const std::vector<std::string>& PingHosts() const { return pingHosts_; }
    const std::vector<std::string>& IPSites() const { return ipSites_; }

  private:
    struct Clients;

    void SendProbe();
    // Gives up a probe older than kProbeLimitSeconds.
    void ExpireProbe();
    void ChooseLanAddress();
    void FindPublicAddress();
    void AskHub();
    void AskIPSite();
    // Offers the candidates (more than one) to the user; sets MyIP on a choice.
    void Choose(const std::vector<std::string>& candidates);
    // The machine's addresses, private ones kept (keepPrivate) or public ones kept.
    std::vector<std::string> Candidates(bool keepPrivate);

    IPConnectHost& host_;
    AddressChooser& chooser_;
    EventLoop& loop_;
    RuntimeState& runtime_;
    std::vector<std::string> pingHosts_;
    std::vector<std::string> ipSites_;
    std::unique_ptr<Clients> clients_;
    bool probeResult_ = false;
    bool chooserShown_ = false;
    std::int64_t probeSentAt_ = 0;  // Seconds when the running probe was sent
};

}  // namespace kv
