// Modal message boxes and questions go through this interface, so that windows can be
// tested without a box waiting in its own event loop: the program uses QtDialogHost, tests
// a recorder (tests/support/RecordingDialogHost.h).
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace kvui {

enum class BoxIcon { Information, Warning, Error, Question };

class DialogHost {
  public:
    virtual ~DialogHost() = default;
    // A box with an OK button. systemModal: stays on top of every window and beeps first
    // (refusals and messages from a peer).
    virtual void Message(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                         bool systemModal) = 0;
    // Yes and No; true on Yes.
    virtual bool Question(QWidget* parent, const QString& caption, const QString& text,
                          bool systemModal) = 0;
    // The yes/no/all question (TfYesNoAll): 6 Yes, 7 No, 9 No to All, 10 Yes to All,
    // 2 closed by the frame.
    virtual int AskYesNoAll(QWidget* parent, const QString& question, const QString& caption,
                            bool offerAll) = 0;
    // Runs a dialog of the program modally (the connection wizard, the preferences, the
    // alert composer ...); answers its result, QDialog::Accepted or QDialog::Rejected.
    virtual int Exec(QDialog& dialog) = 0;
    // The file choosers: the chosen file, or empty when cancelled. filter in Qt's form
    // ("Text files (*.txt);;All files (*)"); defaultSuffix is added to a name without one.
    virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& defaultSuffix) = 0;
    // The same choosers starting in a given folder (the chat archive). A host that cannot
    // start elsewhere ignores the folder.
    virtual QString OpenFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                                   const QString& folder) {
        (void)folder;
        return OpenFileName(parent, title, filter);
    }
    virtual QString SaveFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                                   const QString& defaultSuffix, const QString& folder) {
        (void)folder;
        return SaveFileName(parent, title, filter, defaultSuffix);
    }

    // "Error" box with an OK button.
    void Error(QWidget* parent, const QString& text) {
        Message(parent, BoxIcon::Error, "Error", text, false);
    }
};

// QMessageBox and TfYesNoAll.
class QtDialogHost final : public DialogHost {
  public:
    void Message(QWidget* parent, BoxIcon icon, const QString& caption, const QString& text,
                 bool systemModal) override;
    bool Question(QWidget* parent, const QString& caption, const QString& text,
                  bool systemModal) override;
    int AskYesNoAll(QWidget* parent, const QString& question, const QString& caption,
                    bool offerAll) override;
    int Exec(QDialog& dialog) override;
    QString OpenFileName(QWidget* parent, const QString& title, const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                         const QString& defaultSuffix) override;
    QString OpenFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                           const QString& folder) override;
    QString SaveFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                           const QString& defaultSuffix, const QString& folder) override;
};

// Moves a window to the middle of the screen it is on (the primary screen when none).
void CentreOnScreen(QWidget* window);

}  // namespace kvui
