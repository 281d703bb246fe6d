/*
 * Drives the main controller through its state walk with a recording host, a manual loop and a
 * fake clock, checking the order of host calls, the view texts and the sign-out wait. Every host
 * action, the discovery fakes' sign-out steps and the desktop's wizard and sign-out window steps
 * go into one shared events list, so tests can compare their positions. The fakes stand in for
 * mail (method 0) and hub (method 1) and can finish a withdrawal after a set number of ticks.
 * Tests either run the loop's timer for whole seconds or advance the clock a second and call Tick
 * directly.
 */
#include "core/uMainController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Desktop.h"
#include "core/ManualLoop.h"
#include "discovery/DiscoveryClient.h"
#include "platform/Clock.h"
#include "support/RecordingDesktop.h"

namespace {

using kv::ControllerState;
using Events = std::vector<std::string>;

// Counts entries equal to the whole string. Log lines enter events as "log:" plus the text, so
// tests count "Turn ..." lines in host.log instead.
int Count(const Events& events, const std::string& what) {
    return static_cast<int>(std::count(events.begin(), events.end(), what));
}

// Index of the first occurrence, or -1.
int IndexOf(const Events& events, const std::string& what) {
    auto it = std::find(events.begin(), events.end(), what);
    return it == events.end() ? -1 : static_cast<int>(it - events.begin());
}

// A discovery method that withdraws the own address after a number of its ticks.
class FakeDiscovery final : public kv::DiscoveryClient {
  public:
    // Keeps a reference to the shared list, so the list must outlive the fake. The name prefixes
    // each recorded step, as in "hub.BeginSignOut".
    FakeDiscovery(Events& events, std::string name) : events_(events), name_(std::move(name)) {}

    // Counts every tick. Only while withdrawing does it count ticksToFinish down, marking done
    // when it reaches zero. With 3, the tick inside BeginSignOut leaves 2 and two more ticks
    // finish. With -1 or 0, nothing counts down and done stays false.
    void Tick() override {
        ++ticks;
        if (withdrawing_ && ticksToFinish > 0 && --ticksToFinish == 0) done_ = true;
    }
    // Records the call even when nothing is published; false then tells the controller there is
    // nothing to wait for. Otherwise it clears done and ticks once itself, so a ticksToFinish of 1
    // finishes within this call.
    bool BeginSignOut() override {
        events_.push_back(name_ + ".BeginSignOut");
        if (!published) return false;
        withdrawing_ = true;
        done_ = false;
        Tick();
        return true;
    }
    bool SignOutDone() const override { return done_; }
    // Forgets the published address, so a later BeginSignOut returns false until a test sets
    // published again.
    void EndSignOut() override {
        events_.push_back(name_ + ".EndSignOut");
        published = false;
        withdrawing_ = false;
    }

    // Includes the tick BeginSignOut makes itself; tests zero it to count a span.
    int ticks = 0;
    bool published = false;  // an own address to withdraw
    int ticksToFinish = -1;  // -1: the withdrawal never finishes

  private:
    Events& events_;
    std::string name_;
    // True from a BeginSignOut on a published address until EndSignOut; only then does Tick count
    // down.
    bool withdrawing_ = false;
    bool done_ = false;
};

// Host whose answers are plain fields the tests set and whose actions are pushed by name onto the
// shared events list.
class RecorderHost final : public kv::ControllerHost {
  public:
    // Both fakes write into the host's list, so their sign-out steps interleave with the host
    // calls in one order.
    explicit RecorderHost(Events& events)
        : events(events), mail(events, "mail"), hub(events, "hub") {}

    bool SettingsComplete() const override { return complete; }
    bool Intranet() const override { return intranet; }
    int ConnectionMethod() const override { return method; }
    std::string MyPort() const override { return "6610"; }
    std::string MyName() const override { return "alice"; }
    std::string LastInAdpo() const override { return lastInAdpo; }

    // The flag is what ListenerOpen reports. With it false, ResetConnection records nothing, as
    // ResetDoesNothingWithoutAnOpenListener shows.
    void StartListening() override {
        events.push_back("StartListening");
        listenerOpen = true;
    }
    bool ListenerOpen() const override { return listenerOpen; }
    void CloseListener() override {
        events.push_back("CloseListener");
        listenerOpen = false;
    }
    void DropAllPeers() override { events.push_back("DropAllPeers"); }
    void CallCycle() override { events.push_back("CallCycle"); }
    void PeerTick() override { ++peerTicks; }
    bool AnyPeerReady() const override { return anyReady; }
    int PeerCount() const override { return peers; }
    // The hook lets a test set Online and MyIP from inside detection, or run the loop nested to
    // mimic a blocking request.
    void DetectionTick() override {
        events.push_back("DetectionTick");
        if (onDetection) onDetection();
    }
    // Method 0 gives the mail fake and 1 the hub fake; any other, such as 2 or -1, has no
    // discovery. The cast gives both branches of the conditional one pointer type.
    kv::DiscoveryClient* Discovery(int m) override {
        return m == 0 ? static_cast<kv::DiscoveryClient*>(&mail) : m == 1 ? &hub : nullptr;
    }
    void RefreshTaskList() override { events.push_back("RefreshTaskList"); }
    void LogEvent(const std::string& text) override {
        events.push_back("log:" + text);
        log.push_back(text);
    }
    void PlayEventSound(const std::string& name) override { events.push_back("sound:" + name); }

    Events& events;
    Events log;
    FakeDiscovery mail;
    FakeDiscovery hub;
    // Defaults: settings complete, not intranet, method 1, so ReachReady publishes through
    // host.hub.
    bool complete = true;
    bool intranet = false;
    int method = 1;
    std::string lastInAdpo;
    bool listenerOpen = false;
    bool anyReady = false;
    int peers = 0;
    int peerTicks = 0;
    std::function<void()> onDetection;
};

// The recording desktop, noting the wizard and sign-out window steps among the host's events.
kvtest::RecordingDesktop TracingDesktop(Events& events) {
    kvtest::RecordingDesktop desktop;
    desktop.trace = &events;
    return desktop;
}

class ControllerTest : public ::testing::Test {
  protected:
    // Replaces any previous controller, which is how tests looping over cases start afresh after
    // resetting runtime. Tests change runtime and host fields after this call, and the controller
    // acts on them at its next tick.
    void Make() {
        controller = std::make_unique<kv::MainController>(host, desktop, loop, clock, runtime);
    }
    // The main timer's ticks of one whole second, driven by the loop.
    void RunSeconds(int n) { loop.ProcessEvents(1000 * n); }
    // One tick in the next second, without the timer.
    void NextSecond() {
        // The clock starts on a whole second, so each call lands in a new second and runs the
        // once-a-second step.
        clock.Advance(1000);
        controller->Tick();
    }
    ControllerState State() const { return controller->State(); }
    const kv::ControllerView& View() const { return controller->View(); }
    // Brings the controller to csReady, published through the hub.
    void ReachReady() {
        // Online, an address and a finished sign-in together let one second reach csReady, as the
        // assert checks. Publishing on the hub fake makes a later sign-out wait for it.
        runtime.Online = true;
        runtime.MyIP = "80.1.2.3";
        runtime.SignedIn = true;
        host.hub.published = true;
        NextSecond();
        ASSERT_EQ(State(), ControllerState::csReady);
    }

    // A whole second, so second boundaries fall at every 1000 ms step.
    kv::FakeClock clock{1'000'000};
    // Shares the fake clock, so running it advances that clock and fires the controller's 100 ms
    // timer along the way.
    kvtest::ManualLoop loop{clock};
    kv::RuntimeState runtime;
    Events events;
    RecorderHost host{events};
    // Points into events, which is declared earlier and so already constructed.
    kvtest::RecordingDesktop desktop = TracingDesktop(events);
    std::unique_ptr<kv::MainController> controller;
};

TEST_F(ControllerTest, FirstStartAsksForSettingsOnceAndNotAgainWhileCancelled) {
    host.complete = false;
    Make();
    // Ticks keep arriving while the modal wizard is open.
    desktop.whileWizardOpen = [&] { RunSeconds(3); };
    // The three seconds ticked while the wizard is open must neither open it again nor log the
    // state a second time: both counts stay at 1.
    controller->Start();
    RunSeconds(1);
    EXPECT_EQ(State(), ControllerState::csNoSettings);
    EXPECT_EQ(View().bannerText, "No Configuration!");
    EXPECT_TRUE(View().panelShown);
    EXPECT_FALSE(View().peerDetailsEnabled);
    EXPECT_EQ(Count(host.log, "Turn No Settings"), 1);
    EXPECT_EQ(Count(events, "RunConnectionWizard"), 1);

    desktop.whileWizardOpen = nullptr;
    // Cancelled: the controller stays in csNoSettings and does not offer the wizard again while it
    // is there.
    RunSeconds(5);
    EXPECT_EQ(State(), ControllerState::csNoSettings);
    EXPECT_EQ(Count(events, "RunConnectionWizard"), 1);
    EXPECT_EQ(Count(events, "StartListening"), 0);
    EXPECT_EQ(View().statusText,
              "Your connection settings are not set up, please click on the menu item "
              "\"Settings|Connection\"!");
    EXPECT_EQ(View().caption, "Korvanta Net - Not configured");

    // Leaving the state and entering it again opens the wizard again.
    controller->ToggleWorkOnline();
    RunSeconds(1);
    EXPECT_EQ(State(), ControllerState::csOffline);
    controller->ToggleWorkOnline();
    RunSeconds(1);
    EXPECT_EQ(State(), ControllerState::csNoSettings);
    EXPECT_EQ(Count(events, "RunConnectionWizard"), 2);
}

TEST_F(ControllerTest, ConfirmedSettingsResetTheOldConnectionBeforeTheyApply) {
    Make();
    ReachReady();
    // Nonzero times, checked to be zero once confirmed settings have reset the connection.
    runtime.LastScanTime = 77;
    runtime.LastCheckTime = 77;
    runtime.LastSendTryTime = 77;
    // One tick finishes the withdrawal inside BeginSignOut, so the edit needs no wait.
    host.hub.ticksToFinish = 1;
    desktop.wizardConfirmed = true;
    events.clear();

    EXPECT_TRUE(controller->EditConnectionSettings());
    // Signed out through the discovery of the settings in force, then applied.
    const int close = IndexOf(events, "CloseListener");
    const int begin = IndexOf(events, "hub.BeginSignOut");
    const int drop = IndexOf(events, "DropAllPeers");
    const int apply = IndexOf(events, "ApplyConnectionWizard");
    // Only close is checked to be present. A missing later event gives -1, which fails the
    // following order checks.
    ASSERT_GE(close, 0);
    EXPECT_LT(close, begin);
    EXPECT_LT(begin, drop);
    EXPECT_LT(drop, apply);
    EXPECT_EQ(State(), ControllerState::csInitial);
    EXPECT_EQ(runtime.LastScanTime, 0);
    EXPECT_EQ(runtime.LastCheckTime, 0);
    EXPECT_EQ(runtime.LastSendTryTime, 0);

    // Cancelled: nothing happens.
    desktop.wizardConfirmed = false;
    events.clear();
    EXPECT_FALSE(controller->EditConnectionSettings());
    // A cancelled wizard records only its own run: no close, sign-out or drop.
    EXPECT_EQ(events, Events{"RunConnectionWizard"});
}

TEST_F(ControllerTest, StoredWorkOfflineStartsOffline) {
    // Read when the controller is built: the button already offers going online before any tick.
    runtime.WorkOnline = false;
    Make();
    EXPECT_EQ(View().workOnlineCaption, "Work Online");
    EXPECT_EQ(View().workOnlineHint, "Get connected to the other peers");
    EXPECT_FALSE(View().workOnline);
    NextSecond();
    EXPECT_EQ(State(), ControllerState::csOffline);
    EXPECT_EQ(View().bannerText, "Working Offline!");
    // The first second goes straight to csOffline, logging only that turn.
    EXPECT_EQ(host.log, Events{"Turn Offline"});
    // The status text lags the state by a second, so it shows offline only after this tick.
    NextSecond();
    EXPECT_EQ(View().statusText,
              "You are working offline. You can click on the first toolbar button to get online!");
    EXPECT_EQ(View().caption, "Korvanta Net - Working offline");
    // Offline neither listens nor runs detection.
    EXPECT_EQ(Count(events, "StartListening"), 0);
    EXPECT_EQ(Count(events, "DetectionTick"), 0);

    // Toggling flips runtime.WorkOnline and the button texts at once, without waiting for a tick.
    controller->ToggleWorkOnline();
    EXPECT_EQ(View().workOnlineCaption, "Work Offline");
    EXPECT_EQ(View().workOnlineHint, "Get disconnected from the other peers");
    EXPECT_TRUE(runtime.WorkOnline);
}

TEST_F(ControllerTest, WalksFromNotConnectedToReadyWithItsTexts) {
    Make();
    // Checked to be zero at the end of the walk.
    runtime.LastScanTime = 55;
    struct Step {
        bool online;
        const char* ip;
        bool signedIn;
        ControllerState state;
        const char* banner;       // "" when the panel is hidden
        const char* statusAfter;  // status bar text after this second
    };
    // The status text is refreshed before the state walk, so it shows the state of the
    // previous second; entering csNoAddress keeps the last refresh time (no refresh a second
    // later), every other entry forces one.
    const Step steps[] = {
        {false, "", false, ControllerState::csNotConnected, "Waiting for Connection!", ""},
        {true, "", false, ControllerState::csNoAddress, "Getting IP address!",
         "Detecting Internet connection!"},
        {true, "80.1.2.3", false, ControllerState::csNotSignedIn, "",
         "Detecting Internet connection!"},
        {true, "80.1.2.3", true, ControllerState::csReady, "",
         "Waiting to Sign-in! This may take a few seconds!"},
        {true, "80.1.2.3", true, ControllerState::csReady, "",
         "Waiting for other peers to get online!"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.statusAfter);
        // Detection sets this second's connection and address as it would find them; SignedIn is
        // set directly before the tick.
        host.onDetection = [&] {
            runtime.Online = s.online;
            runtime.MyIP = s.ip;
        };
        runtime.SignedIn = s.signedIn;
        NextSecond();
        EXPECT_EQ(State(), s.state);
        // The panel shows exactly when there is a banner, and peer details are enabled only while
        // it is hidden.
        EXPECT_EQ(View().panelShown, *s.banner != '\0');
        EXPECT_EQ(View().peerDetailsEnabled, *s.banner == '\0');
        if (*s.banner) {
            EXPECT_EQ(View().bannerText, s.banner);
        }
        EXPECT_EQ(View().statusText, s.statusAfter);
    }
    // Each state entry logs one turn; staying in csReady adds none.
    EXPECT_EQ(host.log, (Events{"Turn Not Connected", "Turn No Address", "Turn Not Signed-In",
                                "Turn Ready"}));
    EXPECT_EQ(View().caption, "Korvanta Net - alice");
    EXPECT_EQ(runtime.LastScanTime, 0);
    // The ready sound plays on entering csReady, not again while staying there.
    EXPECT_EQ(Count(events, "sound:GetReady.wav"), 1);
    // The listener is asked for in all five seconds, even once open.
    EXPECT_EQ(Count(events, "StartListening"), 5);
    // Calls and task-list refreshes come in three seconds, the ones spent in csNotSignedIn or
    // csReady.
    EXPECT_EQ(Count(events, "CallCycle"), 3);
    EXPECT_EQ(Count(events, "RefreshTaskList"), 3);
}

TEST_F(ControllerTest, PortTestWantedOnlyOutsideIntranetForANewAddress) {
    struct Case {
        bool intranet;
        const char* lastInAdpo;
        bool wanted;
    } cases[] = {
        {false, "", true},
        {false, "80.1.2.3:6610", false},
        {false, "80.1.2.3:6611", true},
        {false, "80.1.2.4:6610", true},
        {true, "", false},
        {true, "80.1.2.4:6610", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lastInAdpo) + (c.intranet ? " intranet" : " internet"));
        // Each case starts from fresh runtime and a new controller.
        runtime = kv::RuntimeState{};
        host.intranet = c.intranet;
        host.lastInAdpo = c.lastInAdpo;
        // Starts from the opposite value, so the check shows that the controller set it.
        runtime.PortTestWanted = !c.wanted;
        Make();
        ReachReady();
        EXPECT_EQ(runtime.PortTestWanted, c.wanted);
    }
}

TEST_F(ControllerTest, LosingTheConnectionWhileReadyClearsTheAddressFirst) {
    Make();
    ReachReady();
    runtime.AdpoToAdd = "80.1.2.3:6610";
    runtime.AdpoToRemove = "9.9.9.9:1";
    runtime.MyMailUidl = "u1";
    runtime.UidlToDelete = "u2";
    runtime.PendingMailBody = "body";
    runtime.LastSentTime = 5;
    runtime.LastScanTime = 5;
    // Cleared so the log shows only the turns caused by the loss.
    host.log.clear();
    runtime.Online = false;

    // One second falls back to csInitial, clearing the address, sign-in, the pending adpo and mail
    // texts, and the sent and scan times.
    NextSecond();
    EXPECT_EQ(State(), ControllerState::csInitial);
    EXPECT_EQ(View().bannerText, "Initial State");
    EXPECT_TRUE(View().panelShown);
    EXPECT_EQ(runtime.MyIP, "");
    EXPECT_FALSE(runtime.SignedIn);
    for (const std::string* text : {&runtime.AdpoToAdd, &runtime.AdpoToRemove, &runtime.MyMailUidl,
                                    &runtime.UidlToDelete, &runtime.PendingMailBody})
        EXPECT_EQ(*text, "");
    EXPECT_EQ(runtime.LastSentTime, 0);
    EXPECT_EQ(runtime.LastScanTime, 0);

    // In the next second detection finds no connection and moves on to csNotConnected.
    NextSecond();
    EXPECT_EQ(State(), ControllerState::csNotConnected);
    EXPECT_EQ(host.log, (Events{"Turn Initial State", "Turn Not Connected"}));
}

TEST_F(ControllerTest, AReadyPeerSkipsDetection) {
    Make();
    host.anyReady = true;
    // Detection would report offline, but while a peer is ready it never runs, so the state keeps
    // climbing.
    host.onDetection = [&] { runtime.Online = false; };
    NextSecond();
    EXPECT_EQ(State(), ControllerState::csNotSignedIn);
    runtime.SignedIn = true;
    NextSecond();
    EXPECT_EQ(State(), ControllerState::csReady);
    NextSecond();
    EXPECT_EQ(State(), ControllerState::csReady);
    EXPECT_EQ(Count(events, "DetectionTick"), 0);

    // Once no peer is "Ready", detection decides again.
    host.anyReady = false;
    NextSecond();
    EXPECT_EQ(Count(events, "DetectionTick"), 1);
    // Detection runs, finds Online false and drops from csReady to csInitial.
    EXPECT_EQ(State(), ControllerState::csInitial);
}

TEST_F(ControllerTest, MainTimerPacesPeerTicksAndTheOnceASecondStep) {
    // Without settings the controller stays in csNoSettings, where the peers do not tick but the
    // hub discovery still does.
    host.complete = false;
    Make();
    controller->Start();
    // 20 ticks of 100 ms; the clock starts on a whole second, so the seconds change at the
    // first tick, after 1000 ms and after 2000 ms.
    RunSeconds(2);
    // The hub fake ticks once per second change: three in 2000 ms from a whole-second start.
    EXPECT_EQ(host.hub.ticks, 3);
    EXPECT_EQ(host.peerTicks, 0);  // only while csNotSignedIn or csReady

    host.complete = true;
    runtime.Online = true;
    runtime.MyIP = "80.1.2.3";
    RunSeconds(2);  // csNotSignedIn from the first second of these
    EXPECT_EQ(State(), ControllerState::csNotSignedIn);
    EXPECT_EQ(Count(events, "DetectionTick"), 2);
    // Peers tick on each 100 ms timer tick in csNotSignedIn, giving ten here, while detection and
    // discovery tick once per second change.
    EXPECT_EQ(host.peerTicks, 10);
    EXPECT_EQ(host.hub.ticks, 5);
}

TEST_F(ControllerTest, DiscoveryTickFollowsTheMethodInEveryState) {
    struct Case {
        int method;
        int mailTicks;
        int hubTicks;
    } cases[] = {{0, 3, 0}, {1, 0, 3}, {2, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        host.mail.ticks = host.hub.ticks = 0;
        host.method = c.method;
        runtime = kv::RuntimeState{};
        Make();
        runtime.WorkOnline = false;
        NextSecond();  // offline
        runtime.WorkOnline = true;
        host.complete = false;
        NextSecond();  // no settings
        host.complete = true;
        NextSecond();  // connected path
        EXPECT_EQ(host.mail.ticks, c.mailTicks);
        EXPECT_EQ(host.hub.ticks, c.hubTicks);
    }
}

TEST_F(ControllerTest, ReadyStatusCountsPeersAtMostEveryTwoSeconds) {
    Make();
    ReachReady();
    NextSecond();
    EXPECT_EQ(View().statusText, "Waiting for other peers to get online!");
    // The count shows only at a refresh, at most every two seconds, so the first second after the
    // change still shows no peer.
    host.peers = 1;
    NextSecond();
    EXPECT_EQ(View().statusText, "Waiting for other peers to get online!");
    NextSecond();
    EXPECT_EQ(View().statusText, "There is an available peer");
    host.peers = 3;
    NextSecond();
    NextSecond();
    EXPECT_EQ(View().statusText, "3 Peers available");
}

TEST_F(ControllerTest, CaptionsAndReadyTextsPerState) {
    EXPECT_EQ(kv::CaptionOf(ControllerState::csInitial, "alice"), "Korvanta Net");
    EXPECT_EQ(kv::CaptionOf(ControllerState::csNoAddress, "alice"), "Korvanta Net - No IP address");
    EXPECT_EQ(kv::CaptionOf(ControllerState::csNotSignedIn, "alice"),
              "Korvanta Net - Not Signed-in");
    EXPECT_EQ(kv::CaptionOf(ControllerState::csReady, "alice"), "Korvanta Net - alice");
    // No peer gives the waiting text, one a singular sentence, more the number.
    EXPECT_EQ(kv::ReadyStatusText(0), "Waiting for other peers to get online!");
    EXPECT_EQ(kv::ReadyStatusText(1), "There is an available peer");
    EXPECT_EQ(kv::ReadyStatusText(12), "12 Peers available");
}

TEST_F(ControllerTest, WorkOfflineWhilePublishedWaitsForTheWithdrawal) {
    Make();
    controller->Start();
    ReachReady();
    host.hub.ticksToFinish = 3;  // the tick at the start and two more seconds
    host.hub.ticks = 0;
    events.clear();
    host.log.clear();

    // Toggling offline while published resets the connection and waits for the hub's withdrawal
    // within this call.
    controller->ToggleWorkOnline();
    EXPECT_EQ(View().workOnlineCaption, "Work Online");
    EXPECT_EQ(IndexOf(events, "ShowSignOut"), 2);  // after "Reset connection", CloseListener
    EXPECT_GT(IndexOf(events, "HideSignOut"), IndexOf(events, "hub.BeginSignOut"));
    // One tick from BeginSignOut plus two during the wait: discovery kept ticking while the state
    // walk stood still.
    EXPECT_EQ(host.hub.ticks, 3);
    // The state walk stood still during the wait, the discovery went on.
    EXPECT_EQ(Count(events, "StartListening"), 0);
    EXPECT_EQ(Count(events, "CallCycle"), 0);
    EXPECT_EQ(Count(events, "hub.EndSignOut"), 1);
    EXPECT_FALSE(runtime.SignedIn);
    EXPECT_FALSE(controller->SigningOut());
    // After the wait the controller stands in csInitial; csOffline comes only with the next
    // second.
    EXPECT_EQ(State(), ControllerState::csInitial);
    EXPECT_EQ(View().bannerText, "Initial State");

    RunSeconds(1);
    EXPECT_EQ(State(), ControllerState::csOffline);
    EXPECT_EQ(View().bannerText, "Working Offline!");
    EXPECT_EQ(host.log, (Events{"Reset connection", "Turn Initial State", "Turn Offline"}));
}

TEST_F(ControllerTest, SignOutWaitEndsBySkipOrByItsLimit) {
    struct Case {
        int skipAfterChecks;
        bool limitLogged;
    } cases[] = {{3, false}, {-1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skipAfterChecks);
        runtime = kv::RuntimeState{};
        host.log.clear();
        Make();
        controller->Start();
        ReachReady();
        host.hub.ticksToFinish = -1;  // no answer ever
        desktop.skipAfterChecks = c.skipAfterChecks;
        const std::int64_t start = clock.TickMs();
        controller->Shutdown();
        EXPECT_FALSE(runtime.SignedIn);
        EXPECT_EQ(Count(host.log, "Signing out takes too long, skipped"), c.limitLogged ? 1 : 0);
        // Time the wait moved the fake clock. A skip ends inside a second; the limit ends less
        // than a second past kSignOutLimitMs.
        const std::int64_t waited = clock.TickMs() - start;
        if (c.limitLogged) {
            EXPECT_GE(waited, kv::MainController::kSignOutLimitMs);
            EXPECT_LT(waited, kv::MainController::kSignOutLimitMs + 1000);
        } else {
            EXPECT_LT(waited, 1000);
        }
        EXPECT_EQ(State(), ControllerState::csInitial);
        // Shut down: the main timer no longer runs.
        EXPECT_EQ(loop.TimerCount(), 0u);
    }
}

TEST_F(ControllerTest, SignOutWithoutAPublishedAddressDoesNotWait) {
    for (int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        runtime = kv::RuntimeState{};
        host.method = method;
        Make();
        ReachReady();
        // Nothing to withdraw: the fakes' BeginSignOut returns false, and method 2 has no
        // discovery at all.
        host.hub.published = host.mail.published = false;
        events.clear();
        // Unchanged rounds afterwards mean no nested wait ran the loop.
        const int rounds = loop.Rounds();
        controller->ResetConnection();
        EXPECT_EQ(loop.Rounds(), rounds);
        // The sign-out window is still shown and hidden once each.
        EXPECT_EQ(Count(events, "ShowSignOut"), 1);
        EXPECT_EQ(Count(events, "HideSignOut"), 1);
        EXPECT_FALSE(runtime.SignedIn);
        EXPECT_EQ(State(), ControllerState::csInitial);
    }
}

TEST_F(ControllerTest, ResetDoesNothingWithoutAnOpenListener) {
    Make();
    runtime.SignedIn = true;
    // With no listener ever opened, the reset records no event and keeps SignedIn.
    controller->ResetConnection();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(runtime.SignedIn);
}

TEST_F(ControllerTest, NestedTicksDuringABlockingDetectionAreHarmless) {
    Make();
    controller->Start();
    int depth = 0;
    // The first detection runs the loop for 2500 ms. Two second changes inside it call detection
    // again, nested, and the depth counter keeps those from nesting further.
    host.onDetection = [&] {
        runtime.Online = true;
        if (depth++ == 0) loop.ProcessEvents(2500);  // a blocking GET keeps handling events
        --depth;
    };
    RunSeconds(1);
    EXPECT_EQ(State(), ControllerState::csNoAddress);
    // The nested ticks add no duplicate turn: one log line, and the state is csNoAddress.
    EXPECT_EQ(host.log, Events{"Turn No Address"});
    EXPECT_EQ(Count(events, "DetectionTick"), 3);
}

}  // namespace
