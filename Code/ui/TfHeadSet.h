// "Network Settings", the first page of the connection wizard: user ID, encryption key,
// shared folder and connectivity method. "Next >" closes it with QDialog::Accepted once its
// fields pass their checks; "Advanced" opens the ports dialog.
#pragma once

#include <QDialog>
#include <memory>

#include "discovery/ForAllSettings.h"

namespace Ui {
class TfHeadSet;
}

namespace kvui {

class Boxes;
class TfAdvSet;

// The result code of a second page closed with "< Back".
inline constexpr int kBackResult = 2;

class TfHeadSet : public QDialog {
    Q_OBJECT
  public:
    // adv: the Advanced dialog this page opens (and whose ports it checks).
    TfHeadSet(TfAdvSet& adv, Boxes& boxes, QWidget* parent = nullptr);
    ~TfHeadSet() override;

    // Fills the fields from the settings; the key is masked when HidePswd is set.
    void Fill(const kv::Settings& settings);
    [[nodiscard]] QString MyName() const;
    [[nodiscard]] QString MyKey() const;
    [[nodiscard]] QString MyFolder() const;
    // 0: the shared e-mail account, 1: a hub.
    [[nodiscard]] int Method() const;

  private:
    // The checks of "Next >", in order; the first failure is shown and ends them.
    bool Check();
    void btnBrowseClick();

    std::unique_ptr<Ui::TfHeadSet> ui_;
    TfAdvSet& adv_;
    Boxes& boxes_;
};

}  // namespace kvui
