// The modal boxes and modal runs of the settings windows, behind one interface so that the
// windows can be driven without a nested event loop: QtBoxes shows real message boxes and
// runs dialogs with exec(); tests put a recorder in its place.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace kvui {

class Boxes {
  public:
    virtual ~Boxes() = default;

    // Message boxes with an OK button, titled "Error", "Warning" and "Information".
    virtual void Error(QWidget* parent, const QString& text) = 0;
    virtual void Warning(QWidget* parent, const QString& text) = 0;
    virtual void Info(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No, on top of every window and preceded by a beep; true on Yes.
    virtual bool Question(QWidget* parent, const QString& text, const QString& title) = 0;
    // The folder chooser; the chosen folder, or an empty text when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // Shows a dialog modally until it is closed; its result code (QDialog::Accepted, Rejected,
    // or the dialog's own codes).
    virtual int Exec(QDialog& dialog) = 0;
};

// Sizes a dialog by its layout and, when parent is given, makes it a transient window of the
// parent's window, centred over it (so the desktop keeps it above the main window).
void PlaceOver(QDialog& dialog, QWidget* parent);

class QtBoxes final : public Boxes {
  public:
    void Error(QWidget* parent, const QString& text) override;
    void Warning(QWidget* parent, const QString& text) override;
    void Info(QWidget* parent, const QString& text) override;
    bool Question(QWidget* parent, const QString& text, const QString& title) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    int Exec(QDialog& dialog) override;
};

}  // namespace kvui
