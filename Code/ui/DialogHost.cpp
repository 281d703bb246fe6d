/*
 * Implements the dialog host with Qt: OK boxes and yes/no questions built on QMessageBox with
 * shared modality handling, the yes/no/all question through TfYesNoAll, and the file choosers
 * through QFileDialog. The choosers without a folder pass an empty folder to the variants that
 * take one. CentreOnScreen places a top-level window by hand.
 */
#include "ui/DialogHost.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

#include "ui/uYesNoAll.h"

namespace kvui {

namespace {

QMessageBox::Icon ToQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Question:
            return QMessageBox::Question;
    }
    // This is reached only by a value outside the four enumerators, which gets a box without an
    // icon.
    return QMessageBox::NoIcon;
}

// Every box is application modal; systemModal adds staying on top and a beep rather than true
// system modality.
void PrepareBox(QMessageBox& box, bool systemModal) {
    box.setWindowModality(Qt::ApplicationModal);
    if (systemModal) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        QApplication::beep();
    }
}

}  // namespace

void QtDialogHost::Message(QWidget* parent, BoxIcon icon, const QString& caption,
                           const QString& text, bool systemModal) {
    QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, parent);
    PrepareBox(box, systemModal);
    box.exec();
}

bool QtDialogHost::Question(QWidget* parent, const QString& caption, const QString& text,
                            bool systemModal) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    // Yes is the default, so Enter confirms.
    box.setDefaultButton(QMessageBox::Yes);
    PrepareBox(box, systemModal);
    return box.exec() == QMessageBox::Yes;
}

int QtDialogHost::AskYesNoAll(QWidget* parent, const QString& question, const QString& caption,
                              bool offerAll) {
    TfYesNoAll dialog(question, caption, offerAll, parent);
    return dialog.Ask();
}

int QtDialogHost::Exec(QDialog& dialog) {
    return dialog.exec();
}

QString QtDialogHost::OpenFileName(QWidget* parent, const QString& title, const QString& filter) {
    // With an empty folder, QFileDialog chooses the start folder itself.
    return OpenFileNameIn(parent, title, filter, QString());
}

QString QtDialogHost::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                   const QString& defaultSuffix) {
    return SaveFileNameIn(parent, title, filter, defaultSuffix, QString());
}

QString QtDialogHost::OpenFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                                     const QString& folder) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtDialogHost::SaveFileNameIn(QWidget* parent, const QString& title, const QString& filter,
                                     const QString& defaultSuffix, const QString& folder) {
    // A dialog object is used instead of the static helper so that a default suffix can be set:
    // with suffix "txt", a typed name "notes" is returned as "notes.txt".
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    // A cancel or an empty selection gives an empty text, as the open chooser gives on cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    // The window's own screen is used, then the primary one; with no screen at all the window
    // stays where it is.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame rectangle, title bar included, is centred in the available area, which leaves out
    // task bars. For example, a 400x300 frame on an available area of 1920x1040 at the origin gets
    // its top-left corner at (760,370).
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace kvui
