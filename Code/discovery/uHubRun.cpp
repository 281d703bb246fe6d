#include "discovery/uHubRun.h"

#include <cerrno>

#include "discovery/HubProtocol.h"
#include "discovery/RuntimeState.h"
#include "net/HttpClient.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "protocol/EventLog.h"
#include "protocol/ForAll.h"

namespace kv {

HubShared HubSharedOf(RuntimeState& runtime) {
    return HubShared{.Online = runtime.Online,
                     .MyIP = runtime.MyIP,
                     .SignOutShown = runtime.SignOutShown,
                     .SignedIn = runtime.SignedIn,
                     .PortTestWanted = runtime.PortTestWanted,
                     .LastScanTime = runtime.LastScanTime,
                     .LastRemoveTime = runtime.LastRemoveTime,
                     .AdpoToAdd = runtime.AdpoToAdd,
                     .AdpoToRemove = runtime.AdpoToRemove,
                     .MyListedAdpo = runtime.MyListedAdpo,
                     .NodeList = runtime.NodeList};
}

std::string HubRequestUrl(std::string_view webHub, std::string_view query) {
    return UrlWithParam(webHub, query);
}

std::vector<std::string> CheckNodes(const std::vector<std::string>& lines, std::size_t* ignored) {
    std::vector<std::string> out;
    std::size_t skipped = 0;
    for (const std::string& text : lines) {
        std::string_view line = text;
        // Blanks around an adpo are dropped; control bytes are not blanks here.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.size() > kMaxHubLine || !IsAdpo(line) || out.size() >= kMaxHubNodes) {
            ++skipped;
            continue;
        }
        out.emplace_back(line);
    }
    if (ignored) *ignored = skipped;
    return out;
}

std::vector<std::string> SplitHubNodes(std::string_view nodes, std::size_t* ignored) {
    return CheckNodes(SplitLines(nodes), ignored);
}

TfHubRun::TfHubRun(HubHost& host, EventLog& events, EventLoop& loop, const Clock& clock,
                   HubShared shared)
    : host_(host),
      events_(events),
      clock_(clock),
      shared_(shared),
      http_(std::make_unique<HttpClient>(loop)) {
    // The hub client sends no Pragma line (the address and probe clients do).
    http_->SetNoCache(false);
    http_->SetMaxBody(kMaxHubAnswer);
    http_->OnRequestDone = [this](HttpRequest, int error) { RequestDone(error); };
}

TfHubRun::~TfHubRun() {
    // No completion may reach a half-destroyed client.
    http_->OnRequestDone = nullptr;
}

std::int64_t TfHubRun::Now() const {
    return clock_.Seconds();
}

std::string TfHubRun::OwnAdpo() const {
    return shared_.MyIP + ":" + host_.MyPort();
}

bool TfHubRun::Busy() const {
    return http_->Busy();
}

void TfHubRun::Tick() {
    const std::int64_t now = Now();

    // 1. One request at a time; a request without an answer for too long is given up.
    if (http_->Busy()) {
        if (now - lastActivity_ > kDeadSeconds) {
            events_.LogEvent("Http Dead");
            lastActivity_ = now;
            if (pending_ == Handler::kRemove) removeFailed_ = true;
            pending_ = Handler::kNone;
            // The abort completes the request with an error, which is logged and kept.
            http_->Abort();
        }
        return;
    }

    // 2. Removals first.
    if (!shared_.AdpoToRemove.empty()) {
        events_.LogEvent("Have Adpo for removing: " + shared_.AdpoToRemove);
        if (now - shared_.LastRemoveTime > kRetrySeconds) {
            events_.LogEvent("Tick-AdpoToRemove: " + shared_.AdpoToRemove);
            shared_.LastRemoveTime = now;
            StartRequest("act=remove&adpo=" + UrlEncode(shared_.AdpoToRemove), Handler::kRemove);
            return;
        }
    }

    // 3. Then the own adpo to add (never while signing out: it is being withdrawn).
    if (!shared_.AdpoToAdd.empty() && !shared_.SignOutShown && now - lastAddTime_ > kRetrySeconds) {
        events_.LogEvent("Tick-AdpoToAdd: " + shared_.AdpoToAdd);
        lastAddTime_ = now;
        StartRequest("act=add&adpo=" + UrlEncode(shared_.AdpoToAdd), Handler::kAdd);
        return;
    }

    // 4. A scan while not signed in.
    const bool canScan = shared_.Online && !shared_.MyIP.empty() && !shared_.SignOutShown;
    if (canScan && !shared_.SignedIn && now - shared_.LastScanTime > kScanSeconds) {
        events_.LogEvent("Tick-Scan");
        shared_.LastScanTime = now;
        StartRequest("act=scan", Handler::kScan);
        return;
    }

    // 5. The port test, once per request for it.
    if (shared_.PortTestWanted) {
        events_.LogEvent("Tick-: Port test");
        shared_.PortTestWanted = false;
        StartRequest("act=port&adpo=" + UrlEncode(OwnAdpo()), Handler::kPort);
        return;
    }

    // 6. The slow rescan while signed in, so that peers which signed in at the same moment
    // (each seeing the other's adpo not yet listed) still meet.
    if (canScan && shared_.SignedIn &&
        ((rescanAt_ != 0 && now > rescanAt_) || now - shared_.LastScanTime > kRescanSeconds)) {
        events_.LogEvent("Tick-Rescan");
        shared_.LastScanTime = now;
        rescanAt_ = 0;
        StartRequest("act=scan", Handler::kScan);
    }
}

void TfHubRun::StartRequest(const std::string& query, Handler handler) {
    lastError_ = 0;
    lastActivity_ = Now();
    pending_ = handler;
    const std::string url = HubRequestUrl(host_.WebHub(), query);
    http_->SetUrl(url);
    std::string error;
    if (!http_->GetAsync(&error)) {
        // Not retried until the rule of its step fires again. The failure counts as the
        // request's error, so that a sign-out waiting for this request ends.
        if (handler == Handler::kRemove) removeFailed_ = true;
        pending_ = Handler::kNone;
        lastError_ = EINVAL;
        events_.LogEvent("No connection to " + url);
    }
}

void TfHubRun::RequestDone(int error) {
    lastActivity_ = Now();
    // Taken out before it runs: a handler that shows a modal box lets ticks (and with them a
    // new request with its own handler) run inside it.
    const Handler handler = pending_;
    pending_ = Handler::kNone;
    if (error != 0) {
        events_.LogEvent("Request done error: " + http_->ReasonPhrase());
        lastError_ = error;
        if (handler == Handler::kRemove) removeFailed_ = true;
        return;
    }
    response_ = http_->Body();
    switch (handler) {
        case Handler::kNone:
            break;
        case Handler::kScan:
            ScanHandler();
            break;
        case Handler::kAdd:
            AddHandler();
            break;
        case Handler::kRemove:
            RemoveHandler();
            break;
        case Handler::kPort:
            PortHandler();
            break;
    }
}

void TfHubRun::ScanHandler() {
    events_.LogEvent("ScanHandler");
    if (TaggedField("status", response_) != "ok") return;
    events_.LogEvent("Adpos received");
    ParseNodes(TaggedField("nodes", response_));
    host_.UpdatePeerList();
}

void TfHubRun::ParseNodes(const std::string& nodes) {
    shared_.MyListedAdpo.clear();
    shared_.NodeList.clear();
    std::size_t ignored = 0;
    const std::string own = OwnAdpo();
    for (auto& node : SplitHubNodes(nodes, &ignored)) {
        if (node == own) {
            // The hub holds the own adpo twice: one copy goes.
            if (!shared_.MyListedAdpo.empty())
                shared_.AdpoToRemove = node;
            else
                shared_.MyListedAdpo = node;
        } else {
            shared_.NodeList.push_back(std::move(node));
        }
    }
    if (ignored > 0)
        events_.LogEvent("Hub node list: " + std::to_string(ignored) + " line(s) ignored");
    shared_.SignedIn = !shared_.MyListedAdpo.empty();
    if (!shared_.SignedIn && !shared_.MyIP.empty()) {
        shared_.AdpoToAdd = own;
        events_.LogEvent("My adpo to add: " + shared_.AdpoToAdd);
    }
}

void TfHubRun::AddHandler() {
    events_.LogEvent("AddHandler");
    if (TaggedField("status", response_) != "yes") return;  // sent again after 10 seconds
    events_.LogEvent("Adpo added");
    // An address that changed while the add was under way is not the one listed now.
    if (shared_.AdpoToAdd == OwnAdpo()) {
        shared_.MyListedAdpo = shared_.AdpoToAdd;
        shared_.SignedIn = true;
        rescanAt_ = Now() + kFirstRescanSeconds;
    }
    shared_.AdpoToAdd.clear();
}

void TfHubRun::RemoveHandler() {
    events_.LogEvent("RemoveHandler");
    if (TaggedField("status", response_) != "ok") return;  // sent again after 10 seconds
    events_.LogEvent("Adpo removed");
    shared_.AdpoToRemove.clear();
}

void TfHubRun::PortHandler() {
    const std::string status = TaggedField("status", response_);
    events_.LogEvent("PortHandler: " + status);
    if (status != "no") return;
    events_.WarningBox(
        "Your IP address and port are not accessible by the other peers!\r\r"
        "If your computer is behind a firewall or/and router, please make sure that port " +
        host_.MyPort() + " is enabled for incoming connections!");
}

void TfHubRun::RemoveDeadPeer(const std::string& address, const std::string& port) {
    shared_.AdpoToRemove = address + ":" + port;
}

bool TfHubRun::BeginSignOut() {
    if (shared_.MyListedAdpo.empty()) return false;
    shared_.LastRemoveTime = 0;
    shared_.AdpoToRemove = shared_.MyListedAdpo;
    removeFailed_ = false;
    Tick();
    return true;
}

bool TfHubRun::SignOutDone() const {
    // Only the removal's own failure ends the wait early: a scan still under way when the
    // sign-out began may fail without the removal having been sent.
    return shared_.AdpoToRemove.empty() || removeFailed_;
}

void TfHubRun::EndSignOut() {
    shared_.MyListedAdpo.clear();
    rescanAt_ = 0;
}

}  // namespace kv
