// The web hub client (TfHubRun): a hidden component that publishes the own adpo with a hub
// script reached over plain HTTP GET, collects the adpos of the other peers, withdraws dead
// ones and asks the hub once to test whether the own port can be reached from outside.
//
// The main controller calls Tick once a second while ConnectionMethod is 1 (also while the
// sign-out window is shown). A tick starts at most one request, by priority: a pending
// removal, a pending add, a scan while not signed in, the port test, and the slow rescan
// while signed in. Every request is asynchronous; its answer is handled when it completes.
// Periods compare "now - stamp > period" in whole seconds (Clock::Seconds).
//
// Beyond the hub protocol as the Windows peers run it, two faults are mended here:
//  - Two peers that start together may both scan an empty hub, both add themselves and, once
//    signed in, never scan again: they would never meet. So a signed-in client rescans every
//    five minutes, and once a minute after its add succeeded, merging new nodes as usual.
//  - A hub answer is untrusted input: the node list is bounded (kMaxHubNodes adpos, lines of
//    at most kMaxHubLine characters, the answer at most kMaxHubAnswer bytes), and lines that
//    are not adpos are ignored.
//
// Typical wiring (the installation owns its RuntimeState and implements HubHost):
//     TfHubRun hub(host, desktop, loop, clock, HubSharedOf(runtime));
//     the controller reaches it as its DiscoveryClient for ConnectionMethod 1 (Tick, sign-out);
//     the connection manager calls hub.RemoveDeadPeer(address, port) for a dead peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/DiscoveryClient.h"

namespace kv {

struct RuntimeState;

class Clock;
class EventLog;
class EventLoop;
class HttpClient;

// The public hub the connection wizard proposes while WebHub is empty.
inline constexpr const char* kDefaultWebHub = "http://hub.korvanta.net/hub/kvhub.php";

// Bounds on a hub's answer.
inline constexpr std::size_t kMaxHubNodes = 1000;           // adpos taken from one scan
inline constexpr std::size_t kMaxHubLine = 64;              // longer lines are ignored
inline constexpr std::uint64_t kMaxHubAnswer = 256 * 1024;  // bytes; larger answers fail

// What the hub client needs from its installation.
class HubHost {
  public:
    virtual ~HubHost() = default;
    virtual std::string WebHub() const = 0;  // the hub script's URL (setting WebHub)
    virtual std::string MyPort() const = 0;  // the own listening port (setting MyPort)
    // Merges NodeList into the peer list (the connection manager's UpdatePeerList).
    virtual void UpdatePeerList() = 0;
};

// The runtime values the hub client shares with the main controller, the connection manager
// and the mail exchange. They live in the installation; the client holds references.
struct HubShared {
    const bool& Online;            // a connection was detected
    const std::string& MyIP;       // own address; empty while unknown
    const bool& SignOutShown;      // the sign-out wait runs (no scan is made then)
    bool& SignedIn;                // the own adpo is listed where the other peers find it
    bool& PortTestWanted;          // ask the hub once to test the own port
    std::int64_t& LastScanTime;    // Seconds of the last scan; 0 forces one at the next chance
    std::int64_t& LastRemoveTime;  // Seconds of the last remove request
    std::string& AdpoToAdd;        // own adpo waiting to be registered
    std::string& AdpoToRemove;     // one adpo waiting to be removed; a new one overwrites it
    std::string& MyListedAdpo;     // own adpo as the hub lists it
    std::vector<std::string>& NodeList;  // adpos of the other peers from the last scan
};

// The hub's share of an installation's runtime values.
HubShared HubSharedOf(RuntimeState& runtime);

// The request URL: the trimmed WebHub, "?" when it has none, "&" unless it then ends in "?"
// or "&", and the query text.
std::string HubRequestUrl(std::string_view webHub, std::string_view query);

// The adpos of a "nodes" field in order: lines split at CR, LF or CR LF, blanks around a line
// dropped, empty lines, lines longer than kMaxHubLine and lines that are not adpos ignored,
// at most kMaxHubNodes taken. *ignored counts the non-empty lines that were not taken.
std::vector<std::string> SplitHubNodes(std::string_view nodes, std::size_t* ignored = nullptr);
// The same checks for node texts already split into lines (a node list sent by a peer):
// blanks and tabs around each dropped, empty ones skipped, those longer than kMaxHubLine or
// not adpos ignored, at most kMaxHubNodes taken; *ignored counts the non-empty ones not taken.
std::vector<std::string> CheckNodes(const std::vector<std::string>& lines, std::size_t* ignored);

class TfHubRun final : public DiscoveryClient {
  public:
    // Periods in whole seconds (each "more than": a period of 10 means 11 seconds apart).
    static constexpr std::int64_t kDeadSeconds = 30;     // a request in flight is given up
    static constexpr std::int64_t kRetrySeconds = 10;    // between two removes, two adds
    static constexpr std::int64_t kScanSeconds = 60;     // between two scans while not signed in
    static constexpr std::int64_t kRescanSeconds = 300;  // between two scans while signed in
    static constexpr std::int64_t kFirstRescanSeconds = 60;  // first rescan after an add

    // All references must outlive the client.
    TfHubRun(HubHost& host, EventLog& events, EventLoop& loop, const Clock& clock,
             HubShared shared);
    ~TfHubRun() override;
    TfHubRun(const TfHubRun&) = delete;
    TfHubRun& operator=(const TfHubRun&) = delete;

    // The hub tick, once a second.
    void Tick() override;

    // The connection manager gave up a peer: its adpo becomes the pending removal.
    void RemoveDeadPeer(const std::string& address, const std::string& port);

    // Sign-out: when the own adpo is listed, queues its removal (LastRemoveTime = 0,
    // AdpoToRemove = MyListedAdpo), runs one tick and returns true; false when nothing is
    // listed (the caller then does not wait).
    bool BeginSignOut() override;
    // The sign-out wait is over: the removal was answered or the last request failed.
    bool SignOutDone() const override;
    // After the wait (done or skipped): forgets the listed adpo.
    void EndSignOut() override;

    // 0, or the error code of the last request that failed.
    int LastError() const { return lastError_; }
    // True while a request is in flight.
    bool Busy() const;
    // The body of the last successful answer.
    const std::string& Response() const { return response_; }

  private:
    enum class Handler { kNone, kScan, kAdd, kRemove, kPort };

    std::int64_t Now() const;
    std::string OwnAdpo() const;
    void StartRequest(const std::string& query, Handler handler);
    void RequestDone(int error);
    void ScanHandler();
    void AddHandler();
    void RemoveHandler();
    void PortHandler();
    void ParseNodes(const std::string& nodes);

    HubHost& host_;
    EventLog& events_;
    const Clock& clock_;
    HubShared shared_;
    std::unique_ptr<HttpClient> http_;
    std::int64_t lastActivity_ = 0;  // a request started or completed
    std::int64_t lastAddTime_ = 0;
    std::int64_t rescanAt_ = 0;  // the first rescan after an add is due after this; 0: none
    std::string response_;
    Handler pending_ = Handler::kNone;
    int lastError_ = 0;
    bool removeFailed_ = false;  // a remove request failed since the sign-out began
};

}  // namespace kv
