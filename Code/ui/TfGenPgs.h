// The installer's progress window: a bar from 0 to 1000, captioned
// "Korvanta Net Setup - korvanta.net" while installing and "Removing Korvanta Net" while
// removing. Its "Cancel" button stays hidden during both.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfGenPgs;
}

namespace kvui {

class TfGenPgs : public QDialog {
    Q_OBJECT
  public:
    explicit TfGenPgs(QWidget* parent = nullptr);
    ~TfGenPgs() override;

    // Shows the window centred with that caption and the bar at 0.
    void ShowProgress(const QString& caption);
    // Moves the bar and lets the window repaint before the next step runs.
    void SetProgress(int value);
    [[nodiscard]] int Progress() const;

  private:
    std::unique_ptr<Ui::TfGenPgs> ui_;
};

}  // namespace kvui
