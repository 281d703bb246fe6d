// "E-Mail  settings", the wizard's second page for the shared-mailbox method: the POP3
// account and the outgoing mail server. "Ok" closes it with QDialog::Accepted once its fields
// pass their checks, "< Back" with kBackResult.
#pragma once

#include <QDialog>
#include <memory>

#include "discovery/ForAllSettings.h"

namespace Ui {
class TfPopSet;
}

namespace kvui {

class Boxes;

class TfPopSet : public QDialog {
    Q_OBJECT
  public:
    explicit TfPopSet(Boxes& boxes, QWidget* parent = nullptr);
    ~TfPopSet() override;

    // Fills the fields from the settings; the passwords are masked when HidePswd is set.
    void Fill(const kv::Settings& settings);
    [[nodiscard]] QString PopHost() const;
    [[nodiscard]] QString MailAddr() const;
    [[nodiscard]] QString PopUser() const;
    [[nodiscard]] QString PopPswd() const;
    [[nodiscard]] QString SmtpHost() const;
    [[nodiscard]] QString SmtpUser() const;
    [[nodiscard]] QString SmtpPswd() const;
    [[nodiscard]] bool SmtpAuth() const;

  private:
    bool Check();
    void ShowAuth(bool on);

    std::unique_ptr<Ui::TfPopSet> ui_;
    Boxes& boxes_;
};

}  // namespace kvui
