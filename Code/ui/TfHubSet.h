// "Hub  settings", the wizard's second page for the hub method: the URL of the hub script
// and a check box that puts in the public hub. "Ok" closes it with QDialog::Accepted when the
// URL is not empty, "< Back" with kBackResult.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TfHubSet;
}

namespace kvui {

class Boxes;

class TfHubSet : public QDialog {
    Q_OBJECT
  public:
    explicit TfHubSet(Boxes& boxes, QWidget* parent = nullptr);
    ~TfHubSet() override;

    // Shows the hub URL; an empty one is replaced by the public hub's address.
    void Fill(const std::string& webHub);
    [[nodiscard]] QString Url() const;
    [[nodiscard]] static QString PublicHub();

  private:
    void cbPublicHubClick(bool checked);

    std::unique_ptr<Ui::TfHubSet> ui_;
    Boxes& boxes_;
    QString typedUrl_;  // the URL in the field when the public hub was ticked
};

}  // namespace kvui
