// The connection settings wizard: "Network Settings" (with its "Advanced" dialog), then the
// e-mail page or the hub page by the chosen method. It runs in two steps, as the main
// controller needs them: Run shows the pages and tells whether the user confirmed changed
// values; after the old connection is reset, Apply puts those values into the settings and
// saves them. The pages are created once and refilled from the settings at every run.
#pragma once

#include <memory>

class QWidget;

namespace kv {
class Installation;
}

namespace kvui {

class Boxes;
class TfAdvSet;
class TfHeadSet;
class TfHubSet;
class TfPopSet;

class ConnectionWizard {
  public:
    // installation and boxes must outlive the wizard.
    ConnectionWizard(kv::Installation& installation, Boxes& boxes);
    ~ConnectionWizard();
    ConnectionWizard(const ConnectionWizard&) = delete;
    ConnectionWizard& operator=(const ConnectionWizard&) = delete;

    // Shows the pages, centred over parent when one is given. True when the user finished
    // the wizard and at least one value differs from the settings in force; false when it
    // was cancelled or nothing changed.
    [[nodiscard]] bool Run(QWidget* parent = nullptr);
    // Applies the values of the last confirmed run: settings (texts trimmed; the settings of
    // the method not chosen keep their values), session cipher, kvnet.con; detection and
    // discovery start again at once. A file that cannot be written is reported in an error
    // box; the new settings stay in force and are saved again at shut-down.
    void Apply();

    TfHeadSet& HeadSet() { return *head_; }
    TfAdvSet& AdvSet() { return *adv_; }
    TfPopSet& PopSet() { return *pop_; }
    TfHubSet& HubSet() { return *hub_; }

  private:
    [[nodiscard]] bool Changed() const;

    kv::Installation& installation_;
    Boxes& boxes_;
    std::unique_ptr<TfAdvSet> adv_;
    std::unique_ptr<TfHeadSet> head_;
    std::unique_ptr<TfPopSet> pop_;
    std::unique_ptr<TfHubSet> hub_;
    QWidget* parent_ = nullptr;  // of the last run, for the boxes of Apply
};

}  // namespace kvui
