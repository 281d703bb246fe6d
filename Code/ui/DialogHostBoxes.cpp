/*
 * Maps each call of the settings windows' Boxes onto the injected DialogHost. Boxes become one
 * Message or Question call with a fixed caption. The folder chooser is a QFileDialog run through
 * the host's Exec, so a recording host sees it too.
 */
#include "ui/DialogHostBoxes.h"

#include <QFileDialog>

namespace kvui {

void DialogHostBoxes::Error(QWidget* parent, const QString& text) {
    host_.Message(parent, BoxIcon::Error, "Error", text, false);
}

void DialogHostBoxes::Warning(QWidget* parent, const QString& text) {
    host_.Message(parent, BoxIcon::Warning, "Warning", text, false);
}

void DialogHostBoxes::Info(QWidget* parent, const QString& text) {
    host_.Message(parent, BoxIcon::Information, "Information", text, false);
}

bool DialogHostBoxes::Question(QWidget* parent, const QString& text, const QString& title) {
    // Boxes passes the text before the title, while the host takes the caption first; questions
    // asked here are always system-modal.
    return host_.Question(parent, title, text, true);
}

QString DialogHostBoxes::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, start);
    dialog.setObjectName("dlgChooseFolder");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Cancelled, or accepted with nothing selected, gives an empty string.
    if (host_.Exec(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

int DialogHostBoxes::Exec(QDialog& dialog) {
    return host_.Exec(dialog);
}

}  // namespace kvui
