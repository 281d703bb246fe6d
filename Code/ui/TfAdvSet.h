// "Advanced Network Settings": the three ports and the connectivity domain, opened from the
// first page of the connection wizard. Cancel puts back the values it had when it was shown;
// Ok closes only when no port field is empty. The port fields take digits only.
#pragma once

#include <QDialog>
#include <memory>

#include "discovery/ForAllSettings.h"

namespace Ui {
class TfAdvSet;
}

namespace kvui {

class Boxes;

class TfAdvSet : public QDialog {
    Q_OBJECT
  public:
    TfAdvSet(Boxes& boxes, QWidget* parent = nullptr);
    ~TfAdvSet() override;

    void Fill(const kv::Settings& settings);
    [[nodiscard]] QString MyPort() const;
    [[nodiscard]] QString PopPort() const;
    [[nodiscard]] QString SmtpPort() const;
    [[nodiscard]] bool Intranet() const;
    // True when one of the three port fields is empty after trimming.
    [[nodiscard]] bool PortMissing() const;

    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void btnOkClick();

    std::unique_ptr<Ui::TfAdvSet> ui_;
    Boxes& boxes_;
    // The values when the dialog was shown, put back by Cancel.
    QString savedMyPort_, savedPopPort_, savedSmtpPort_;
    bool savedIntranet_ = false;
};

}  // namespace kvui
