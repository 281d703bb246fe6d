// "Just a second...": shown on top of everything while the own address is withdrawn. Its
// label moves to and fro every 100 ms while the window is shown (the timer stops when it is
// hidden); "Skip", or closing the window, sets the flag the sign-out wait tests.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

namespace Ui {
class TfSignOut;
}

namespace kvui {

class TfSignOut : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kStepMs = 100;
    static constexpr int kStepPixels = 2;

    explicit TfSignOut(QWidget* parent = nullptr);
    ~TfSignOut() override;

    // Shows the window (centred on the screen, skip flag cleared) or hides it.
    void ShowSignOut(bool visible);
    [[nodiscard]] bool SignOutVisible() const { return isVisible(); }
    [[nodiscard]] bool SignOutSkipped() const { return skipped_; }
    [[nodiscard]] bool Moving() const { return timer_.isActive(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void MoveLabel();

    std::unique_ptr<Ui::TfSignOut> ui_;
    QTimer timer_;
    bool skipped_ = false;
    int direction_ = 1;  // +1 right, -1 left
};

}  // namespace kvui
