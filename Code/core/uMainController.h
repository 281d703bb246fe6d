// The main controller: brings one installation from start-up to the state in which it can
// exchange files with its peers, and back. It owns the controller state, runs the 100 ms main
// timer with its once-a-second step, and decides every second which step of getting connected
// is missing (work online, complete settings, listener, connection, own address, published
// address). Each step is done elsewhere; the controller reaches it through ControllerHost.
//
// The window does not own the controller: it observes it. Everything the main window shows
// for it (banner text and panel, status bar text, caption, "Peer Details" enabled, the
// work-online button) is in ControllerView; ControllerObserver is told when it changes.
//
// Typical wiring (the installation implements ControllerHost):
//     MainController controller(host, desktop, loop, clock, runtime);
//     controller.SetObserver(&window);       // optional
//     controller.Start();                    // 100 ms main timer on the loop
//     ...
//     controller.Shutdown();                 // ResetConnection (signs out), timer stopped
#pragma once

#include <cstdint>
#include <string>

#include "discovery/RuntimeState.h"
#include "platform/EventLoop.h"

namespace kv {

class Clock;
class Desktop;
class DiscoveryClient;

enum class ControllerState : std::uint8_t {
    csInitial = 0,
    csOffline = 1,
    csNoSettings = 2,
    csNotConnected = 3,
    csNoAddress = 4,
    csNotSignedIn = 5,
    csReady = 6,
};

// The product name: the caption alone and the first part of every caption.
inline constexpr const char* kProductName = "Korvanta Net";

// Texts of one state, fixed by the state alone.
struct ControllerStateTexts {
    const char* logText;     // event log line written on entry
    const char* bannerText;  // large red label on the panel ("" when the panel is hidden)
    bool panelShown;         // the panel covering the peer list
    const char* statusText;  // status bar ("" for csReady: it depends on the peer count)
    const char* stateText;   // caption part after "Korvanta Net - " ("" for csInitial/csReady)
};
const ControllerStateTexts& TextsOf(ControllerState state);

// Status bar text of csReady for a peer count.
std::string ReadyStatusText(int peerCount);
// The caption: "Korvanta Net" alone, or "Korvanta Net - " and the state text (MyName for
// csReady).
std::string CaptionOf(ControllerState state, const std::string& myName);

// What the main window shows for the controller.
struct ControllerView {
    ControllerState state = ControllerState::csInitial;
    std::string bannerText;           // text of the banner label
    bool panelShown = true;           // banner panel covers the peer list
    bool peerDetailsEnabled = false;  // the "Peer Details" action: enabled exactly when hidden
    std::string statusText;           // first panel of the status bar (written by RefreshStatus)
    std::string caption;              // window caption, application title, tray tip (same)
    bool workOnline = true;           // the work-online button shows pressed
    std::string workOnlineCaption = "Work Offline";
    std::string workOnlineHint = "Get disconnected from the other peers";
};

class ControllerObserver {
  public:
    virtual ~ControllerObserver() = default;
    // Something in the view changed (state, banner, status, caption, work-online button).
    virtual void ControllerViewChanged(const ControllerView& view) = 0;
    // Every 100 ms tick, before anything else: the window moves its banner one step when the
    // panel is shown.
    virtual void ControllerMainTick() {}
};

// What the controller needs from its installation. Every call happens on the loop thread.
class ControllerHost {
  public:
    virtual ~ControllerHost() = default;

    // --- Settings (kvnet.con) ---
    // The completeness rule of the settings: MyName, MyFolder, MyPort non-empty, and the
    // fields the ConnectionMethod needs.
    virtual bool SettingsComplete() const = 0;
    virtual bool Intranet() const = 0;
    virtual int ConnectionMethod() const = 0;  // 0 mail, 1 hub, other: no discovery
    virtual std::string MyPort() const = 0;
    virtual std::string MyName() const = 0;
    virtual std::string LastInAdpo() const = 0;  // [Last] LastInAdpo as currently stored

    // --- Connection manager ---
    // Opens the listener on MyPort when it has no port yet (logs "Start listening on port "
    // + port; a failure shows its box and keeps the port set, so no retry until a reset).
    virtual void StartListening() = 0;
    // True while the listener has a port (is counted as open).
    virtual bool ListenerOpen() const = 0;
    // Closes the listener and forgets its port.
    virtual void CloseListener() = 0;
    // Deletes every peer entry, last first (rows removed, connections closed).
    virtual void DropAllPeers() = 0;
    // The call cycle (acts every 10 s itself).
    virtual void CallCycle() = 0;
    // The per-peer tick of every peer, last first: starts a peer's next queued transfer.
    virtual void PeerTick() = 0;
    // True when some entry of the peer list has the status "Ready".
    virtual bool AnyPeerReady() const = 0;
    // Number of entries in the peer list, whatever their status.
    virtual int PeerCount() const = 0;

    // --- Discovery ---
    // The detection tick of the Internet connection and the own address (IPConnect::Tick).
    virtual void DetectionTick() = 0;
    // The discovery method for a ConnectionMethod value (0 mail, 1 hub), or nullptr for a
    // value without discovery.
    virtual DiscoveryClient* Discovery(int connectionMethod) = 0;

    // --- Other parts ---
    virtual void RefreshTaskList() = 0;
    // Event log line (shown with its time).
    virtual void LogEvent(const std::string& text) = 0;
    // Plays a wave file of the Media folder ("GetReady.wav") when sounds are switched on.
    virtual void PlayEventSound(const std::string& mediaName) = 0;
};

class MainController {
  public:
    // All references must outlive the controller. The view's work-online button is set from
    // runtime.WorkOnline (loaded by the installation before).
    MainController(ControllerHost& host, Desktop& desktop, EventLoop& loop, const Clock& clock,
                   RuntimeState& runtime);
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    void SetObserver(ControllerObserver* observer) { observer_ = observer; }

    // Starts the 100 ms main timer; Shutdown (or destruction) stops it.
    void Start();
    // Close request: ResetConnection (with the sign-out wait), then the main timer stops.
    void Shutdown();

    // One tick of the main timer (public so tests and front ends with their own timer can
    // drive it): captures TickMs, runs the per-peer tick while csNotSignedIn/csReady, and when
    // the whole second changed runs the once-a-second step.
    void Tick();

    // Writes the status bar text and the caption, at most once every two seconds.
    void RefreshStatus();

    // Signs out, closes the listener, drops every peer and returns to csInitial; nothing
    // when the listener is not open.
    void ResetConnection();
    // Withdraws the own published address (only when SignedIn): shows the sign-out window and
    // processes events until the discovery reports it done or Skip is pressed.
    void SignOut();

    // The work-online action (toolbar button and menu item): flips WorkOnline.
    void ToggleWorkOnline();
    // The "Settings|Connection" command: runs the connection wizard; when it is confirmed
    // with changes, refreshes the status bar, resets the connection (signing out under the
    // old settings) and has the new settings applied and saved. True when confirmed.
    bool EditConnectionSettings();

    // State entry actions; each does nothing when the state is already current, except
    // TurnInitialState, which always runs.
    void TurnInitialState();
    void TurnOffline();
    void TurnNoSettings();
    void TurnNotConnected();
    void TurnNoAddress();
    void TurnNotSignedIn();
    void TurnReady();

    ControllerState State() const { return view_.state; }
    const ControllerView& View() const { return view_; }
    // True while the sign-out wait runs.
    bool SigningOut() const { return runtime_.SignOutShown; }

    // The longest the sign-out wait lasts when neither the discovery finishes nor Skip is
    // pressed (a headless program has no Skip button).
    static constexpr std::int64_t kSignOutLimitMs = 60'000;

  private:
    void Enter(ControllerState state, bool resetRefresh);
    void SetWorkOnlineView(bool online);
    void Notify();
    void OnceASecond();

    ControllerHost& host_;
    Desktop& desktop_;
    EventLoop& loop_;
    const Clock& clock_;
    RuntimeState& runtime_;
    ControllerObserver* observer_ = nullptr;
    ControllerView view_;
    TimerId timer_ = 0;
    std::int64_t lastRefresh_ = 0;  // Seconds of the last status refresh; 0 forces one
};

}  // namespace kv
