/*
 * Drives the four settings pages as a wizard. Run refills every page from the settings in force
 * and then loops through the head page and the method's page until the user finishes, goes back,
 * or cancels. Changed then compares the pages with the settings. Apply builds a copy of the
 * settings from the page values, hands it to the installation, and resets three runtime times.
 */
#include "ui/ConnectionWizard.h"

#include <QDialog>
#include <QWidget>

#include "core/Installation.h"
#include "platform/Text.h"
#include "ui/Boxes.h"
#include "ui/TfAdvSet.h"
#include "ui/TfHeadSet.h"
#include "ui/TfHubSet.h"
#include "ui/TfPopSet.h"

namespace kvui {

namespace {

// Changed compares the untrimmed text, so a value that differs only by surrounding spaces counts
// as changed.
std::string Str(const QString& text) {
    return text.toStdString();
}

std::string Trimmed(const QString& text) {
    return std::string(kv::TrimView(text.toStdString()));
}

}  // namespace

// Members are built in declaration order, so adv_ exists before head_ takes a reference to it.
ConnectionWizard::ConnectionWizard(kv::Installation& installation, Boxes& boxes)
    : installation_(installation),
      boxes_(boxes),
      adv_(std::make_unique<TfAdvSet>(boxes)),
      head_(std::make_unique<TfHeadSet>(*adv_, boxes)),
      pop_(std::make_unique<TfPopSet>(boxes)),
      hub_(std::make_unique<TfHubSet>(boxes)) {}

ConnectionWizard::~ConnectionWizard() = default;

bool ConnectionWizard::Run(QWidget* parent) {
    // The parent is kept for the error box that Apply may show later.
    parent_ = parent;
    const kv::Settings& s = installation_.GetSettings();
    head_->Fill(s);
    adv_->Fill(s);
    pop_->Fill(s);
    hub_->Fill(s.WebHub);
    // The firewall hint is for a first set-up after the address was sought from outside.
    const bool firewallHint = s.MyName.empty() && installation_.Runtime().AskedOutside;

    // Cancelling the head page ends the run. The second page's back result returns to the head
    // page, which keeps the values typed so far because the refill happens only before the loop.
    // Method 0 chooses the e-mail page; any other method chooses the hub page.
    for (;;) {
        PlaceOver(*head_, parent);
        if (boxes_.Exec(*head_) != QDialog::Accepted) return false;
        QDialog& second = head_->Method() == 0 ? static_cast<QDialog&>(*pop_) : *hub_;
        PlaceOver(second, parent);
        const int result = boxes_.Exec(second);
        if (result == kBackResult) continue;
        if (result != QDialog::Accepted) return false;
        break;
    }
    // A finished wizard with no change returns false, so the firewall warning follows only a real
    // change.
    if (!Changed()) return false;
    if (firewallHint)
        boxes_.Warning(parent,
                       "It appears that you are behind a firewall/router!\n\n"
                       "Please be sure to enable inbound connections on port " +
                           adv_->MyPort().trimmed() +
                           "!\n\nOtherwise other peers could not connect to you!");
    return true;
}

bool ConnectionWizard::Changed() const {
    const kv::Settings& s = installation_.GetSettings();
    const int method = head_->Method();
    if (Str(head_->MyName()) != s.MyName || Str(head_->MyFolder()) != s.MyFolder ||
        Str(head_->MyKey()) != s.MyKey || method != s.ConnectionMethod ||
        Str(adv_->MyPort()) != s.MyPort || Str(adv_->PopPort()) != s.PopPort ||
        Str(adv_->SmtpPort()) != s.SmtpPort || adv_->Intranet() != s.Intranet)
        return true;
    // Only the chosen method's page is compared; the fields of the other page do not count.
    if (method == 0) {
        if (Str(pop_->PopHost()) != s.PopHost || Str(pop_->MailAddr()) != s.MailAddr ||
            Str(pop_->PopUser()) != s.PopUser || Str(pop_->PopPswd()) != s.PopPswd ||
            Str(pop_->SmtpHost()) != s.SmtpHost || pop_->SmtpAuth() != s.SmtpAuth)
            return true;
        // The SMTP user and password count only while authentication is on.
        return pop_->SmtpAuth() &&
               (Str(pop_->SmtpUser()) != s.SmtpUser || Str(pop_->SmtpPswd()) != s.SmtpPswd);
    }
    return Str(hub_->Url()) != s.WebHub;
}

void ConnectionWizard::Apply() {
    // The copy starts from the settings in force, so the page of the method not chosen leaves its
    // settings as they were.
    kv::Settings s = installation_.GetSettings();
    // Every text is trimmed: the settings file is read back trimmed, so an untrimmed value
    // would change at the next start.
    s.MyName = Trimmed(head_->MyName());
    s.MyFolder = Trimmed(head_->MyFolder());
    s.MyKey = Trimmed(head_->MyKey());
    s.MyPort = Trimmed(adv_->MyPort());
    s.PopPort = Trimmed(adv_->PopPort());
    s.SmtpPort = Trimmed(adv_->SmtpPort());
    s.Intranet = adv_->Intranet();
    s.ConnectionMethod = head_->Method();
    if (s.ConnectionMethod == 0) {
        s.PopHost = Trimmed(pop_->PopHost());
        s.MailAddr = Trimmed(pop_->MailAddr());
        s.PopUser = Trimmed(pop_->PopUser());
        s.PopPswd = Trimmed(pop_->PopPswd());
        s.SmtpHost = Trimmed(pop_->SmtpHost());
        s.SmtpAuth = pop_->SmtpAuth();
        // The SMTP user and password are stored even while authentication is off, although Changed
        // ignores them then.
        s.SmtpUser = Trimmed(pop_->SmtpUser());
        s.SmtpPswd = Trimmed(pop_->SmtpPswd());
    } else {
        s.WebHub = Trimmed(hub_->Url());
    }
    // False means the file was not written; the settings are applied either way, as the error text
    // tells the user.
    const bool saved = installation_.ApplySettings(s);
    kv::RuntimeState& rt = installation_.Runtime();
    // The three times are zeroed whether or not the save succeeded, since the new settings are in
    // force in both cases.
    rt.LastCheckTime = 0;
    rt.LastScanTime = 0;
    rt.LastSendTryTime = 0;
    if (!saved)
        boxes_.Error(parent_,
                     "The settings could not be saved to " +
                         QString::fromStdString(installation_.ConfigPath()) +
                         "!\n\nThey are in force now and will be saved again when the program "
                         "ends.");
}

}  // namespace kvui
