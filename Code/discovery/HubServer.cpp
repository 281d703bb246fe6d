/*
 * Runs the hub server's connections on the event loop. The listener wakes AcceptWaiting, which
 * wraps each connection in a Client kept in clients_ under an id that only grows. Received bytes
 * go through that client's HubRequestReader, and a finished head goes to HandleRequest, which
 * serves it from the store or starts a port test. Each request is answered once through Answer,
 * either at once or when its port test ends. Drop erases the client when its deadline fires or its
 * session closes. Callbacks capture the id rather than the Client, so a late event for an erased
 * client finds nothing.
 */
#include "discovery/HubServer.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include "discovery/HubProtocol.h"
#include "net/TcpSocket.h"

namespace kv {

namespace {

// Received bytes are read in pieces of this size.
constexpr std::size_t kReadPiece = 4096;
// Connections taken from the listener in one go.
constexpr int kAcceptBurst = 64;

// The first field of every answer body; scan and address add more tagged fields after it.
std::string Status(std::string_view value) {
    return TagField("status", value) + "\r\n";
}

}  // namespace

// One accepted connection, owned by clients_ under its id; the destructor stops both timers so
// that none stays armed after the client is erased.
struct HubServer::Client {
    Client(EventLoop& loop, std::uint64_t id) : loop(loop), id(id), socket(loop) {}
    ~Client() {
        loop.StopTimer(deadline);
        loop.StopTimer(probeTimer);
    }

    EventLoop& loop;
    std::uint64_t id;
    TcpSocket socket;
    std::string remote;  // dotted address of the caller
    HubRequestReader reader;
    std::string requestText;  // "METHOD target" for the log
    std::string adpo;         // the adpo of a port test
    TimerId deadline = 0;     // drops the connection when it takes too long
    // Set by Answer; from then on, received bytes are read and thrown away.
    bool answered = false;
    // Non-null exactly while a port test runs; Drop and FinishPortTest use it to decide whether
    // portTests_ still counts this client.
    std::unique_ptr<TcpSocket> probe;  // the port test's connection while it runs
    TimerId probeTimer = 0;
};

HubServer::HubServer(EventLoop& loop, HubServerOptions options,
                     std::function<void(const std::string&)> log)
    : loop_(loop),
      options_(std::move(options)),
      log_(std::move(log)),
      store_(options_.stateFile, options_.maxNodes) {}

HubServer::~HubServer() {
    Stop();
}

// The list is loaded before listening, so no request is served from a store that is still loading;
// on a failed listen the listener is reset, so Port reports 0.
bool HubServer::Start(std::string* error) {
    std::size_t skipped = 0;
    if (!store_.Load(error, &skipped)) return false;
    if (skipped > 0)
        log_("state file: " + std::to_string(skipped) + " line(s) that are not adpos skipped");
    listener_ = std::make_unique<TcpSocket>(loop_);
    listener_->SetAddress(options_.address);
    listener_->SetPort(options_.port);
    // The listener only signals that connections are waiting; AcceptWaiting takes them itself.
    listener_->OnSessionAvailable = [this](TcpSocket&, int) { AcceptWaiting(); };
    if (!listener_->Listen()) {
        if (error)
            *error = "cannot listen on " + options_.address + ":" + options_.port + ": " +
                     SocketErrorText(listener_->LastError());
        listener_.reset();
        return false;
    }
    return true;
}

// The pause timer is stopped first so its callback cannot reach the listener reset here; clearing
// clients_ destroys every probe without Drop, so portTests_ is zeroed by hand.
void HubServer::Stop() {
    if (acceptPause_) loop_.StopTimer(acceptPause_);
    acceptPause_ = 0;
    listener_.reset();
    clients_.clear();
    portTests_ = 0;
}

int HubServer::Port() const {
    return listener_ ? listener_->LocalPort() : 0;
}

void HubServer::AcceptWaiting() {
    // Takes at most kAcceptBurst connections per wake-up and stops once the listener is gone.
    for (int i = 0; i < kAcceptBurst && listener_; ++i) {
        int fd = listener_->Accept();
        if (fd < 0) {
            const int error = listener_->LastError();
            // Any error other than running out of descriptors, buffers or memory just ends this
            // round.
            if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
            // Out of descriptors: rest a second rather than being woken again at once.
            if (acceptPause_) return;
            log_("cannot accept connections (" + SocketErrorText(error) + "): resting a second");
            // Reading is paused so the waiting connections do not wake the loop at once; the timer
            // resumes it after 1000 ms.
            listener_->PauseReading(true);
            acceptPause_ = loop_.StartTimer(1000, false, [this] {
                acceptPause_ = 0;
                if (listener_) listener_->PauseReading(false);
            });
            return;
        }
        // Beyond maxClients the raw descriptor is closed before any Client exists, and the loop
        // goes on so the queue still drains.
        if (clients_.size() >= options_.maxClients) {
            ::close(fd);
            log_("too many connections: one refused");
            continue;
        }
        std::uint64_t id = nextId_++;
        auto client = std::make_unique<Client>(loop_, id);
        // A failed Adopt discards the new Client together with its id; ids are not handed out
        // again.
        if (!client->socket.Adopt(fd)) continue;
        client->remote = client->socket.PeerAddress();
        // Counts live connections from the same dotted address with a linear pass; with the
        // default of 32, a 33rd connection from one address at the same time is refused.
        const auto fromThere = static_cast<std::size_t>(
            std::count_if(clients_.begin(), clients_.end(),
                          [&](const auto& c) { return c.second->remote == client->remote; }));
        if (fromThere >= options_.maxClientsPerSource) {
            log_("too many connections from " + client->remote + ": one refused");
            continue;  // closed as the client object goes
        }
        client->socket.OnDataAvailable = [this, id](TcpSocket&, int) { OnClientData(id); };
        client->socket.OnSessionClosed = [this, id](TcpSocket&, int) { Drop(id); };
        // This deadline covers the request itself: a client that has not sent a complete head
        // within clientMs (3000 ms by default) is dropped without an answer.
        client->deadline = loop_.StartTimer(options_.clientMs, false, [this, id] { Drop(id); });
        clients_.emplace(id, std::move(client));
    }
}

void HubServer::OnClientData(std::uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    std::string bytes;
    // A receive that yields no bytes changes nothing here; receiving comes before the checks below
    // so that surplus bytes are still consumed.
    if (client.socket.Receive(bytes, kReadPiece) <= 0) return;
    // Anything after the request head (a body, a second request) is read and dropped.
    if (client.answered || client.probe || client.reader.State() != HubRequestState::kIncomplete)
        return;
    switch (client.reader.Feed(bytes)) {
        case HubRequestState::kIncomplete:
            return;
        case HubRequestState::kError:
            // No request line was parsed, so the log shows "-" in its place.
            client.requestText = "-";
            Answer(client, client.reader.ErrorStatus(), Status("error"), client.reader.Error());
            return;
        case HubRequestState::kDone:
            HandleRequest(client);
            return;
    }
}

// The checks run from method to path to query to act, so a POST to another path gets 405, not 404.
void HubServer::HandleRequest(Client& client) {
    const HubRequest& request = client.reader.Request();
    client.requestText = request.method + " " + request.target;
    if (request.method != "GET") return Answer(client, 405, Status("error"), "method not allowed");
    if (request.path != kHubPath) return Answer(client, 404, Status("error"), "no such path");
    auto query = ParseQuery(request.query);
    if (!query) return Answer(client, 400, Status("error"), "malformed query");
    // A missing act becomes empty and is answered "no act"; only the first act value counts.
    std::string act = QueryValue(*query, "act").value_or("");

    if (act == "scan") {
        std::string nodes;
        for (const auto& node : store_.Nodes()) nodes += node + "\r\n";
        return Answer(client, 200, Status("ok") + TagField("nodes", "\r\n" + nodes) + "\r\n",
                      "ok, " + std::to_string(store_.Nodes().size()) + " node(s)");
    }
    if (act == "address") {
        return Answer(client, 200, Status("ok") + TagField("address", client.remote) + "\r\n",
                      "ok " + client.remote);
    }
    if (act != "add" && act != "remove" && act != "port")
        return Answer(client, 400, Status("error"), act.empty() ? "no act" : "unknown act");

    // Only add, remove and port get here, and each needs an adpo; a missing one is empty and fails
    // IsAdpo.
    std::string adpo = QueryValue(*query, "adpo").value_or("");
    if (!IsAdpo(adpo)) return Answer(client, 400, Status("error"), "malformed adpo");

    if (act == "add") {
        // The caller's address is the source, so at most maxNodesPerSource adpos added from one
        // address can be listed at the same time.
        switch (store_.Add(adpo, client.remote, options_.maxNodesPerSource)) {
            case HubStore::AddResult::kAdded:
                // The state file is written only when the list changed; kPresent and kFull leave
                // it as it is.
                Persist();
                return Answer(client, 200, Status("yes"), "yes, added " + adpo);
            case HubStore::AddResult::kPresent:
                return Answer(client, 200, Status("yes"), "yes, already listed " + adpo);
            case HubStore::AddResult::kFull:
                return Answer(client, 200, Status("full"), "full, not added " + adpo);
        }
    }
    if (act == "remove") {
        // No source check applies here, and an adpo that is not listed is still answered ok.
        bool removed = store_.Remove(adpo);
        if (removed) Persist();
        return Answer(client, 200, Status("ok"),
                      (removed ? "ok, removed " : "ok, not listed ") + adpo);
    }
    // act == "port"
    std::string address = adpo.substr(0, adpo.find(':'));
    if (address != client.remote)
        return Answer(client, 200, Status("denied"), "denied, not the caller's address " + adpo);
    // The bound counts the probes running across all clients, not those of each caller.
    if (portTests_ >= options_.maxPortTests)
        return Answer(client, 200, Status("busy"), "busy, too many port tests");
    StartPortTest(client, adpo);
}

// Both the connect callback and the timer capture only the id and end in FinishPortTest; whichever
// runs first resets probe, so the second finds no probe and returns.
void HubServer::StartPortTest(Client& client, const std::string& adpo) {
    std::uint64_t id = client.id;
    client.adpo = adpo;
    auto colon = adpo.find(':');
    client.probe = std::make_unique<TcpSocket>(loop_);
    client.probe->SetAddress(adpo.substr(0, colon));
    client.probe->SetPort(adpo.substr(colon + 1));
    client.probe->OnSessionConnected = [this, id](TcpSocket&, int error) {
        FinishPortTest(id, error == 0);
    };
    ++portTests_;
    // The test has its own time limit; the request deadline starts again with the answer.
    loop_.StopTimer(client.deadline);
    client.deadline = 0;
    client.probeTimer =
        loop_.StartTimer(options_.portTestMs, false, [this, id] { FinishPortTest(id, false); });
    // A connect that fails at once ends the test right away as unreachable, which answers and
    // frees the slot.
    if (!client.probe->Connect()) FinishPortTest(id, false);
}

void HubServer::FinishPortTest(std::uint64_t id, bool reachable) {
    auto it = clients_.find(id);
    if (it == clients_.end() || !it->second->probe) return;
    Client& client = *it->second;
    loop_.StopTimer(client.probeTimer);
    client.probeTimer = 0;
    // Destroying the probe inside its own callback is allowed by the TCP layer.
    client.probe.reset();
    // Counted down only once the probe is gone, so a later Drop sees no probe and does not count
    // it again.
    --portTests_;
    Answer(client, 200, Status(reachable ? "yes" : "no"),
           (reachable ? "yes, reachable " : "no, not reachable ") + client.adpo);
}

// The Client stays in clients_ after Close until Drop runs for it, either from the session-closed
// callback or from the fresh deadline.
void HubServer::Answer(Client& client, int status, const std::string& body,
                       const std::string& note) {
    client.answered = true;
    log_(client.remote + " \"" + client.requestText + "\" " + std::to_string(status) + " " + note);
    client.socket.Send(BuildHubResponse(status, body));
    client.socket.Close();
    // The answer must be taken within the client time as well.
    std::uint64_t id = client.id;
    loop_.StopTimer(client.deadline);
    client.deadline = loop_.StartTimer(options_.clientMs, false, [this, id] { Drop(id); });
}

void HubServer::Drop(std::uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    // A client dropped during its test still holds its probe, so its slot in portTests_ is given
    // back here; erasing the client then destroys the probe and its timer.
    if (it->second->probe) --portTests_;
    // The client's socket may be the one whose callback runs now: the TCP layer allows its
    // destruction there, and nothing of the client is touched afterwards.
    clients_.erase(it);
}

// A failed save is only logged: the request still succeeds and the list in memory keeps the
// change.
void HubServer::Persist() {
    std::string error;
    if (!store_.Save(&error)) log_("state file not saved: " + error);
}

}  // namespace kv
