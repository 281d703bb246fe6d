// TfAlert: the composer of an alert message for one peer. It is made once and kept, so the
// text box keeps the last message: each showing selects it, so typing replaces it and Send
// repeats it unchanged.
#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TfAlert;
}

class QPlainTextEdit;

namespace kvui {

class TfAlert : public QDialog {
    Q_OBJECT
  public:
    explicit TfAlert(QWidget* parent = nullptr);
    ~TfAlert() override;

    // Shows the composer modally, centred on the screen. Answers the message (UTF-8, blanks
    // and line breaks around it removed) when it ended with Send and the message is not
    // empty; nothing on Cancel, Esc, close or an empty message.
    std::optional<std::string> Compose();

    // The two halves of Compose, for callers that show the dialog themselves: Prepare selects
    // the whole text and gives the box the focus; Message answers what Compose would after
    // the dialog has ended.
    void Prepare();
    std::optional<std::string> Message() const;

    QPlainTextEdit* TextBox() const;

    // The text without the blanks, tabs and line breaks around it.
    static std::string Trimmed(const QString& text);

  private:
    std::unique_ptr<Ui::TfAlert> ui_;
};

}  // namespace kvui
