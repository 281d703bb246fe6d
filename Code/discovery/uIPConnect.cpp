#include "discovery/uIPConnect.h"

#include <cstdlib>

#include "discovery/AddressChooser.h"
#include "discovery/uMainNodes.h"
#include "net/HttpClient.h"
#include "protocol/ForAll.h"

namespace kv {

namespace {

// Three large public web sites, probed in turn with a HEAD request for "/".
const char* const kPingHosts[] = {"www.google.com", "www.wikipedia.org", "www.microsoft.com"};
// Three public pages over plain HTTP that print the caller's address as dotted text followed
// by another character (a tag or a line end).
const char* const kIPSites[] = {"http://checkip.dyndns.org/", "http://checkip.amazonaws.com/",
                                "http://ipv4.icanhazip.com/"};

// A detection pass runs at most this often, in seconds.
constexpr std::int64_t kCheckPeriod = 10;

std::vector<std::string> FromEnvironment(const char* name, const char* const* builtIn,
                                         std::size_t count) {
    if (const char* value = std::getenv(name)) {
        std::vector<std::string> list = SplitCommaList(value);
        if (!list.empty()) return list;
    }
    return std::vector<std::string>(builtIn, builtIn + count);
}

bool IsAddressChar(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

bool OnlyAddressChars(const std::string& text) {
    for (char c : text)
        if (!IsAddressChar(c)) return false;
    return true;
}

// An index kept in the settings, brought back into the list if it is not.
std::size_t Clamped(int index, std::size_t size) {
    return index >= 0 && static_cast<std::size_t>(index) < size ? static_cast<std::size_t>(index)
                                                                : 0;
}

int Next(int index, std::size_t size) {
    return static_cast<int>((Clamped(index, size) + 1) % size);
}

void SetUpClient(HttpClient& client) {
    client.SetAgent(HttpClient::kDefaultAgent);
    client.SetAccept(HttpClient::kDefaultAccept);
    client.SetNoCache(true);
}

}  // namespace

std::vector<std::string> SplitCommaList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string item = Trim(std::string_view(text).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

std::vector<std::string> PingHostsFromEnvironment() {
    return FromEnvironment("KVNET_PING_HOSTS", kPingHosts, std::size(kPingHosts));
}

std::vector<std::string> IPSitesFromEnvironment() {
    return FromEnvironment("KVNET_IP_SITES", kIPSites, std::size(kIPSites));
}

bool AddressShapeOk(const std::string& text) {
    const std::size_t p1 = text.find('.');
    if (p1 == std::string::npos) return false;
    const std::size_t p2 = text.find('.', p1 + 1);
    if (p2 == std::string::npos) return false;
    const std::size_t p3 = text.find('.', p2 + 1);
    if (p3 == std::string::npos) return false;
    auto ok = [](std::size_t length) { return length >= 1 && length <= 3; };
    return ok(p1) && ok(p2 - p1 - 1) && ok(p3 - p2 - 1) && ok(text.size() - p3 - 1);
}

std::string ScanPageForAddress(const std::string& body) {
    std::string run;
    for (char c : body) {
        if (IsAddressChar(c)) {
            run += c;
            continue;
        }
        if (!run.empty() && AddressShapeOk(run)) return run;
        run.clear();
    }
    return "";  // a run still open at the end is not tested
}

struct IPConnect::Clients {
    explicit Clients(EventLoop& loop) : probe(loop), address(loop) {
        SetUpClient(probe);
        SetUpClient(address);
    }
    HttpClient probe;    // HEAD requests to the probe hosts
    HttpClient address;  // blocking GETs of the hub and the address pages
};

IPConnect::IPConnect(IPConnectHost& host, AddressChooser& chooser, EventLoop& loop,
                     RuntimeState& runtime, std::vector<std::string> pingHosts,
                     std::vector<std::string> ipSites)
    : host_(host),
      chooser_(chooser),
      loop_(loop),
      runtime_(runtime),
      pingHosts_(std::move(pingHosts)),
      ipSites_(std::move(ipSites)),
      clients_(std::make_unique<Clients>(loop)) {
    if (pingHosts_.empty()) pingHosts_ = PingHostsFromEnvironment();
    if (ipSites_.empty()) ipSites_ = IPSitesFromEnvironment();
    // The outcome of either client's request is the probe result.
    auto done = [this](HttpRequest, int error) { probeResult_ = error == 0; };
    clients_->probe.OnRequestDone = done;
    clients_->address.OnRequestDone = done;
}

IPConnect::~IPConnect() {
    // No event may reach this object once it is gone.
    clients_->probe.OnRequestDone = nullptr;
    clients_->address.OnRequestDone = nullptr;
}

bool IPConnect::ProbeBusy() const {
    return clients_->probe.Busy();
}
bool IPConnect::AddressClientBusy() const {
    return clients_->address.Busy();
}

void IPConnect::Tick() {
    if (chooserShown_) return;
    ExpireProbe();
    if (probeResult_ != runtime_.Online) {
        runtime_.Online = probeResult_;
        runtime_.LastCheckTime = 0;
        if (runtime_.Online) {
            host_.LogEvent("Just connected!");
            runtime_.LastScanTime = 0;  // the next hub scan or mailbox check at once
        } else {
            host_.LogEvent("Just disconnected!");
        }
    }
    if (runtime_.LastCheckTime != 0 && runtime_.Seconds - runtime_.LastCheckTime < kCheckPeriod)
        return;
    runtime_.LastCheckTime = runtime_.Seconds;

    if (host_.Intranet()) {
        if (runtime_.MyIP.empty()) ChooseLanAddress();
        probeResult_ = !runtime_.MyIP.empty();
        return;
    }
    SendProbe();
    if (runtime_.MyIP.empty() && probeResult_) FindPublicAddress();
}

void IPConnect::SendProbe() {
    HttpClient& probe = clients_->probe;
    if (probe.Busy()) return;
    const std::string& target = pingHosts_[Clamped(host_.PingIndex(), pingHosts_.size())];
    probe.SetUrl(target);
    probeSentAt_ = runtime_.Seconds;
    if (!probe.HeadAsync()) {
        host_.LogEvent("No access to " + target);
        host_.SetPingIndex(Next(host_.PingIndex(), pingHosts_.size()));
    }
}

void IPConnect::ExpireProbe() {
    HttpClient& probe = clients_->probe;
    if (!probe.Busy() || runtime_.Seconds - probeSentAt_ < kProbeLimitSeconds) return;
    host_.LogEvent("No answer from " + pingHosts_[Clamped(host_.PingIndex(), pingHosts_.size())]);
    host_.SetPingIndex(Next(host_.PingIndex(), pingHosts_.size()));
    probe.Abort();  // completes the request with an error: the probe failed
}

std::vector<std::string> IPConnect::Candidates(bool keepPrivate) {
    std::vector<std::string> kept;
    for (std::string& address : host_.LocalAddresses())
        if (IsPrivateAddress(AddrToInt(address)) == keepPrivate) kept.push_back(std::move(address));
    return kept;
}

void IPConnect::Choose(const std::vector<std::string>& candidates) {
    chooserShown_ = true;
    const int chosen = chooser_.ChooseAddress(candidates);
    chooserShown_ = false;
    if (chosen >= 0 && static_cast<std::size_t>(chosen) < candidates.size())
        runtime_.MyIP = candidates[static_cast<std::size_t>(chosen)];
}

void IPConnect::ChooseLanAddress() {
    const std::vector<std::string> candidates = Candidates(true);
    if (candidates.size() == 1)
        runtime_.MyIP = candidates.front();
    else if (candidates.size() > 1)
        Choose(candidates);
    host_.LogEvent("Getting IP address: " + runtime_.MyIP);
}

void IPConnect::FindPublicAddress() {
    const std::vector<std::string> candidates = Candidates(false);
    if (candidates.size() == 1) {
        runtime_.MyIP = candidates.front();
    } else if (candidates.size() > 1) {
        Choose(candidates);
    } else if (!clients_->address.Busy()) {
        // A nested tick during a blocking GET finds the address client busy: it asks nothing
        // and does not move on to the next page either.
        if (host_.ConnectionMethod() == 1) AskHub();
        if (runtime_.MyIP.empty()) AskIPSite();
        if (runtime_.MyIP.empty()) host_.SetIPSiteIndex(Next(host_.IPSiteIndex(), ipSites_.size()));
    }
    if (!runtime_.MyIP.empty()) host_.LogEvent("Got IP address: " + runtime_.MyIP);
}

void IPConnect::AskHub() {
    HttpClient& client = clients_->address;
    if (client.Busy()) return;
    runtime_.AskedOutside = true;
    const std::string url = UrlWithParam(host_.WebHub(), "act=address");
    host_.LogEvent("Ask the web hub for my IP address");
    client.SetUrl(url);
    if (!client.Get()) host_.LogEvent("IPConnect: No connection to " + url);
    const std::string body = client.Body();
    if (TaggedField("status", body) != "ok") return;
    // The hub's value must look like an address and hold nothing but digits and points: it
    // becomes part of the own adpo, which goes into requests and mails.
    std::string address = TaggedField("address", body);
    runtime_.MyIP = AddressShapeOk(address) && OnlyAddressChars(address) ? address : "";
}

void IPConnect::AskIPSite() {
    HttpClient& client = clients_->address;
    if (client.Busy()) return;
    runtime_.AskedOutside = true;
    const std::string url = ipSites_[Clamped(host_.IPSiteIndex(), ipSites_.size())];
    host_.LogEvent("Ask " + url + " for my IP address");
    client.SetUrl(url);
    if (!client.Get()) host_.LogEvent("IPConnect: No connection to " + url);
    const std::string found = ScanPageForAddress(client.Body());
    if (!found.empty()) runtime_.MyIP = found;
}

}  // namespace kv
