// Every modal box and dialog of the desktop program runs through one DialogHost, so that the
// windows can be tested without a person clicking: QtDialogHost shows them, a test host
// records them and answers at once (a test never blocks in exec()).
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace kvui {

enum class BoxIcon { Error, Information, Warning, Question };

// One message box: an icon, a title, the text, OK alone or Yes and No. A system-modal box is
// application-modal, stays on top and is preceded by the matching beep.
struct BoxRequest {
    BoxIcon icon = BoxIcon::Information;
    QString title;
    QString text;
    bool yesNo = false;
    bool systemModal = false;
};

class DialogHost {
  public:
    virtual ~DialogHost() = default;
    // Shows the box; true when it was answered with Yes (boxes with OK alone answer false).
    virtual bool ShowBox(const BoxRequest& box, QWidget* parent) = 0;
    // Runs the dialog modally and returns its result (QDialog::Accepted or Rejected).
    virtual int Exec(QDialog& dialog) = 0;
    // A file to open, or empty when cancelled. filter in Qt's form ("All Files (*)").
    virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& filter) = 0;
    // A file to save to, or empty when cancelled; defaultSuffix is added when the name has none.
    virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& defaultSuffix) = 0;
};

// The real thing: QMessageBox, QDialog::exec, QFileDialog.
class QtDialogHost final : public DialogHost {
  public:
    bool ShowBox(const BoxRequest& box, QWidget* parent) override;
    int Exec(QDialog& dialog) override;
    QString OpenFileName(QWidget* parent, const QString& title, const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                         const QString& defaultSuffix) override;
};

}  // namespace kvui
