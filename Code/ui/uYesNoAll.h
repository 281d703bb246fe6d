// TfYesNoAll: the question asked before files are overwritten, with Yes and No and, when
// several entries are concerned, Yes to All and No to All. The answer codes are the usual
// dialog results: 6 Yes, 7 No, 9 No to All, 10 Yes to All, 2 when closed by the frame.
// Enter answers Yes (the default button), Esc answers No; No has the focus.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TfYesNoAll;
}

namespace kvui {

class TfYesNoAll : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kYes = 6;
    static constexpr int kNo = 7;
    static constexpr int kNoToAll = 9;
    static constexpr int kYesToAll = 10;
    static constexpr int kClosed = 2;

    // Sets the caption and the question and arranges the dialog around them.
    TfYesNoAll(const QString& question, const QString& caption, bool offerAll,
               QWidget* parent = nullptr);
    ~TfYesNoAll() override;

    // Shows the dialog modally, centred on the screen; returns the answer code.
    int Ask();

    // Closing by the frame (and reject()) answers kClosed.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Arrange(bool offerAll);

    std::unique_ptr<Ui::TfYesNoAll> ui_;
};

}  // namespace kvui
