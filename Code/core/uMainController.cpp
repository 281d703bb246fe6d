#include "core/uMainController.h"

#include "core/Desktop.h"
#include "discovery/DiscoveryClient.h"
#include "platform/Clock.h"

namespace kv {

namespace {

using CS = ControllerState;

const ControllerStateTexts kStateTexts[] = {
    {"Turn Initial State", "Initial State", true, "", ""},
    {"Turn Offline", "Working Offline!", true,
     "You are working offline. You can click on the first toolbar button to get online!",
     "Working offline"},
    {"Turn No Settings", "No Configuration!", true,
     "Your connection settings are not set up, please click on the menu item "
     "\"Settings|Connection\"!",
     "Not configured"},
    {"Turn Not Connected", "Waiting for Connection!", true, "Detecting Internet connection!",
     "Not connected"},
    {"Turn No Address", "Getting IP address!", true, "Obtaining IP address!", "No IP address"},
    {"Turn Not Signed-In", "", false, "Waiting to Sign-in! This may take a few seconds!",
     "Not Signed-in"},
    {"Turn Ready", "", false, "", ""},
};

// The main timer's period.
constexpr std::int64_t kTickMs = 100;
// The sign-out wait handles events in rounds of at most this long.
constexpr int kSignOutRoundMs = 100;

}  // namespace

const ControllerStateTexts& TextsOf(ControllerState state) {
    return kStateTexts[static_cast<int>(state)];
}

std::string ReadyStatusText(int peerCount) {
    if (peerCount <= 0) return "Waiting for other peers to get online!";
    if (peerCount == 1) return "There is an available peer";
    return std::to_string(peerCount) + " Peers available";
}

std::string CaptionOf(ControllerState state, const std::string& myName) {
    const std::string stateText = state == CS::csReady ? myName : TextsOf(state).stateText;
    if (stateText.empty()) return kProductName;
    return std::string(kProductName) + " - " + stateText;
}

MainController::MainController(ControllerHost& host, Desktop& desktop, EventLoop& loop,
                               const Clock& clock, RuntimeState& runtime)
    : host_(host), desktop_(desktop), loop_(loop), clock_(clock), runtime_(runtime) {
    // As the main window is created: the stored work-online switch put into effect, the
    // banner panel shown, not online, the initial state, no scan made yet.
    SetWorkOnlineView(runtime_.WorkOnline);
    view_.state = CS::csInitial;
    view_.bannerText = TextsOf(CS::csInitial).bannerText;
    view_.panelShown = true;
    view_.peerDetailsEnabled = false;
    view_.caption = CaptionOf(CS::csInitial, "");
    runtime_.Online = false;
    runtime_.LastScanTime = 0;
}

MainController::~MainController() {
    if (timer_ != 0) loop_.StopTimer(timer_);
}

void MainController::Start() {
    if (timer_ != 0) return;
    timer_ = loop_.StartTimer(kTickMs, true, [this] { Tick(); });
}

void MainController::Shutdown() {
    ResetConnection();
    if (timer_ != 0) {
        loop_.StopTimer(timer_);
        timer_ = 0;
    }
}

void MainController::Tick() {
    runtime_.TickMs = clock_.TickMs();
    if (observer_) observer_->ControllerMainTick();
    if (view_.state == CS::csNotSignedIn || view_.state == CS::csReady) host_.PeerTick();
    const std::int64_t seconds = runtime_.TickMs / 1000;
    if (seconds == runtime_.Seconds) return;
    runtime_.Seconds = seconds;
    OnceASecond();
}

void MainController::OnceASecond() {
    // The discovery tick runs even during the sign-out wait: it completes the withdrawal.
    if (DiscoveryClient* discovery = host_.Discovery(host_.ConnectionMethod())) discovery->Tick();
    if (runtime_.SignOutShown) return;

    RefreshStatus();
    if (!runtime_.WorkOnline) {
        TurnOffline();
        return;
    }
    if (!host_.SettingsComplete()) {
        TurnNoSettings();
        return;
    }
    host_.StartListening();
    // A peer that is "Ready" proves the connection: no detection while one exists.
    if (!host_.AnyPeerReady()) {
        host_.DetectionTick();
        if (!runtime_.Online) {
            TurnNotConnected();
            return;
        }
        if (runtime_.MyIP.empty()) {
            TurnNoAddress();
            return;
        }
    }
    host_.CallCycle();
    host_.RefreshTaskList();
    if (runtime_.SignedIn)
        TurnReady();
    else
        TurnNotSignedIn();
}

void MainController::RefreshStatus() {
    const std::int64_t now = runtime_.Seconds;
    if (lastRefresh_ != 0 && now - lastRefresh_ < 2) return;
    lastRefresh_ = now;
    const std::string status = view_.state == CS::csReady ? ReadyStatusText(host_.PeerCount())
                                                          : TextsOf(view_.state).statusText;
    const std::string caption = CaptionOf(view_.state, host_.MyName());
    if (status == view_.statusText && caption == view_.caption) return;
    view_.statusText = status;
    view_.caption = caption;
    Notify();
}

void MainController::ResetConnection() {
    if (!host_.ListenerOpen()) return;
    host_.LogEvent("Reset connection");
    // The listener closes first, so a nested call made during the sign-out wait finds it
    // closed and does nothing.
    host_.CloseListener();
    SignOut();
    host_.DropAllPeers();
    TurnInitialState();
}

void MainController::SignOut() {
    if (!runtime_.SignedIn || runtime_.SignOutShown) return;
    runtime_.SignOutShown = true;
    desktop_.ShowSignOut(true);
    if (DiscoveryClient* discovery = host_.Discovery(host_.ConnectionMethod())) {
        if (discovery->BeginSignOut()) {
            // The discovery's own dead-request rules end a withdrawal that gets no answer;
            // the limit only guards against one that can never be sent.
            const std::int64_t start = clock_.TickMs();
            while (!desktop_.SignOutSkipped() && !discovery->SignOutDone()) {
                if (clock_.TickMs() - start >= kSignOutLimitMs) {
                    host_.LogEvent("Signing out takes too long, skipped");
                    break;
                }
                loop_.ProcessEvents(kSignOutRoundMs);
            }
            discovery->EndSignOut();
        }
    }
    desktop_.ShowSignOut(false);
    runtime_.SignOutShown = false;
    runtime_.SignedIn = false;
}

void MainController::ToggleWorkOnline() {
    runtime_.WorkOnline = !runtime_.WorkOnline;
    SetWorkOnlineView(runtime_.WorkOnline);
    Notify();
    // Going online is left to the next second's step.
    if (!runtime_.WorkOnline) ResetConnection();
}

bool MainController::EditConnectionSettings() {
    if (!desktop_.RunConnectionWizard()) return false;
    Notify();  // repaint the status bar before the (possibly long) reset
    ResetConnection();
    desktop_.ApplyConnectionWizard();
    // Detection and discovery start again at once with the new settings.
    runtime_.LastCheckTime = 0;
    runtime_.LastScanTime = 0;
    runtime_.LastSendTryTime = 0;
    return true;
}

void MainController::Enter(ControllerState state, bool resetRefresh) {
    const ControllerStateTexts& texts = TextsOf(state);
    view_.state = state;
    host_.LogEvent(texts.logText);
    if (resetRefresh) lastRefresh_ = 0;
    if (texts.panelShown) view_.bannerText = texts.bannerText;
    view_.panelShown = texts.panelShown;
    view_.peerDetailsEnabled = !texts.panelShown;
    Notify();
}

void MainController::TurnInitialState() {
    runtime_.MyIP.clear();
    runtime_.MyMailUidl.clear();
    runtime_.AdpoToRemove.clear();
    runtime_.AdpoToAdd.clear();
    runtime_.PendingMailBody.clear();
    runtime_.UidlToDelete.clear();
    runtime_.SignedIn = false;
    runtime_.LastSentTime = 0;
    runtime_.LastScanTime = 0;
    // A new detection pass starts at the next detection tick.
    runtime_.LastCheckTime = 0;
    Enter(CS::csInitial, true);
}

void MainController::TurnOffline() {
    if (view_.state == CS::csOffline) return;
    Enter(CS::csOffline, true);
}

void MainController::TurnNoSettings() {
    if (view_.state == CS::csNoSettings) return;
    // The state is current before the dialog opens: ticks arriving while it is open find it
    // unchanged and do not open it again.
    Enter(CS::csNoSettings, true);
    EditConnectionSettings();
}

void MainController::TurnNotConnected() {
    if (view_.state == CS::csNotConnected) return;
    if (view_.state == CS::csNoAddress || view_.state == CS::csNotSignedIn ||
        view_.state == CS::csReady) {
        // A lost connection clears the own address first; csNotConnected follows a second
        // later.
        TurnInitialState();
        return;
    }
    Enter(CS::csNotConnected, true);
}

void MainController::TurnNoAddress() {
    if (view_.state == CS::csNoAddress) return;
    // The only entry that keeps the last refresh time.
    Enter(CS::csNoAddress, false);
}

void MainController::TurnNotSignedIn() {
    if (view_.state == CS::csNotSignedIn) return;
    runtime_.LastScanTime = 0;  // the hub scans at once
    runtime_.SignedIn = false;
    Enter(CS::csNotSignedIn, true);
}

void MainController::TurnReady() {
    if (view_.state == CS::csReady) return;
    Enter(CS::csReady, true);
    runtime_.PortTestWanted =
        !host_.Intranet() && host_.LastInAdpo() != runtime_.OwnAdpo(host_.MyPort());
    host_.PlayEventSound("GetReady.wav");
}

void MainController::SetWorkOnlineView(bool online) {
    view_.workOnline = online;
    view_.workOnlineCaption = online ? "Work Offline" : "Work Online";
    view_.workOnlineHint =
        online ? "Get disconnected from the other peers" : "Get connected to the other peers";
}

void MainController::Notify() {
    if (observer_) observer_->ControllerViewChanged(view_);
}

}  // namespace kv
