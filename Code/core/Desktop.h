// What the engine asks of the user's desktop: on top of what the sessions report (event log,
// message boxes, sounds, the per-peer chat and file-browser views: protocol/PeerEvents.h) and
// the choice among several own addresses (discovery/AddressChooser.h), the questions, the
// connection settings dialog and the sign-out window. The desktop program implements it with
// Qt windows, kvnetd with log lines and default answers, and tests with recorders
// (tests/support/RecordingDesktop.h).
//
// Every method has a harmless default so that a front end implements only what it shows.
#pragma once

#include <string>
#include <vector>

#include "discovery/AddressChooser.h"
#include "protocol/PeerEvents.h"

namespace kv {

class Desktop : public PeerEvents, public AddressChooser {
  public:
    // A system-modal question with Yes and No; true on Yes.
    virtual bool SysQuestion(const std::string& text, const std::string& caption) {
        (void)text;
        (void)caption;
        return false;
    }

    // The connection settings dialog; true when the user confirmed it (and it applied and
    // saved the new settings).
    virtual bool EditConnectionSettings() { return false; }
    // The same dialog in two steps, as the main controller runs it, so that the old
    // connection is reset (signed out under the old settings) between them:
    // RunConnectionWizard shows the wizard and returns true when it was confirmed with
    // changed values; ApplyConnectionWizard then applies and saves those values (settings,
    // cipher key, kvnet.con; detection and discovery restart at once). A front end that only
    // implements EditConnectionSettings gets it through the defaults.
    virtual bool RunConnectionWizard() { return EditConnectionSettings(); }
    virtual void ApplyConnectionWizard() {}

    // The "Signing out... Please wait!" window: shown while the own address is withdrawn.
    // Showing it clears its skip flag; "Skip" sets the flag.
    virtual void ShowSignOut(bool visible) { (void)visible; }
    virtual bool SignOutVisible() const { return false; }
    virtual bool SignOutSkipped() const { return false; }
};

}  // namespace kv
